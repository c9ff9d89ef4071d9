// The ICMP helper library's interface: the records it reads and writes and the
// shapes of its entry points, three for IPv4 and three for IPv6, and of the
// cancel and the flow setting that only our own helper adds. The echo client
// loads the helper at run time and looks the entry points up by name, so this
// header is all the two share.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace platform {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Options sent with a request and reported with a reply. 8 bytes on every build:
// the options pointer is a 32-bit slot that nobody follows.
struct IP_OPTION_INFORMATION {
  std::uint8_t Ttl;
  std::uint8_t Tos;
  std::uint8_t Flags;        // 0x02: don't fragment
  std::uint8_t OptionsSize;
  std::uint32_t OptionsData;
};
static_assert(sizeof(IP_OPTION_INFORMATION) == 8);

// One reply record as the helper writes it at the start of the reply buffer.
// 28 bytes on every build: the two pointer slots are 32-bit fields.
struct ICMP_ECHO_REPLY {
  std::uint32_t Address;        // node that answered, network byte order
  std::uint32_t Status;         // IP_STATUS code of this reply
  std::uint32_t RoundTripTime;  // milliseconds
  std::uint16_t DataSize;       // bytes of reply data
  std::uint16_t Reserved;
  std::uint32_t Data;           // offset of the reply data in the reply buffer
  IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

constexpr std::uint8_t IP_FLAG_DF = 0x02;

// An IPv6 address with its port, flow label and scope, as a reply names the
// node that answered. 26 bytes, packed; the address is 8 words in network
// order, the rest in host order.
#pragma pack(push, 1)
struct IPV6_ADDRESS_EX {
  std::uint16_t sin6_port;
  std::uint32_t sin6_flowinfo;
  std::uint16_t sin6_addr[8];
  std::uint32_t sin6_scope_id;
};
#pragma pack(pop)
static_assert(sizeof(IPV6_ADDRESS_EX) == 26);

// One IPv6 reply record at the start of the reply buffer; the reply data
// follows it. 36 bytes.
struct ICMPV6_ECHO_REPLY {
  IPV6_ADDRESS_EX Address;      // node that answered
  std::uint32_t Status;         // IP_STATUS code of this reply
  std::uint32_t RoundTripTime;  // milliseconds
};
static_assert(sizeof(ICMPV6_ECHO_REPLY) == 36);

// IP_STATUS codes.
enum : std::uint32_t {
  IP_SUCCESS = 0,
  IP_BUF_TOO_SMALL = 11001,
  IP_DEST_NET_UNREACHABLE = 11002,
  IP_DEST_HOST_UNREACHABLE = 11003,
  IP_DEST_PROT_UNREACHABLE = 11004,
  IP_DEST_PORT_UNREACHABLE = 11005,
  IP_NO_RESOURCES = 11006,
  IP_BAD_OPTION = 11007,
  IP_HW_ERROR = 11008,
  IP_PACKET_TOO_BIG = 11009,
  IP_REQ_TIMED_OUT = 11010,
  IP_BAD_REQ = 11011,
  IP_BAD_ROUTE = 11012,
  IP_TTL_EXPIRED_TRANSIT = 11013,
  IP_TTL_EXPIRED_REASSEM = 11014,
  IP_PARAM_PROBLEM = 11015,
  IP_SOURCE_QUENCH = 11016,
  IP_OPTION_TOO_BIG = 11017,
  IP_BAD_DESTINATION = 11018,
  IP_ADDR_DELETED = 11019,
  IP_SPEC_MTU_CHANGE = 11020,
  IP_MTU_CHANGE = 11021,
  IP_UNLOAD = 11022,
  IP_GENERAL_FAILURE = 11050,
  IP_PENDING = 11255,
};

// IPv6 statuses share the codes (and texts) of their IPv4 neighbours:
// IP_DEST_NO_ROUTE is IP_DEST_NET_UNREACHABLE, IP_DEST_ADDR_UNREACHABLE is
// IP_DEST_HOST_UNREACHABLE, IP_HOP_LIMIT_EXCEEDED is IP_TTL_EXPIRED_TRANSIT.
enum : std::uint32_t {
  IP_DEST_NO_ROUTE = IP_DEST_NET_UNREACHABLE,
  IP_DEST_ADDR_UNREACHABLE = IP_DEST_HOST_UNREACHABLE,
  IP_HOP_LIMIT_EXCEEDED = IP_TTL_EXPIRED_TRANSIT,
  IP_REASSEMBLY_TIME_EXCEEDED = IP_TTL_EXPIRED_REASSEM,
};

// Our helper's own statuses. A port prober's reply record from the destination
// of a TCP probe: its SYN-ACK (the port is open; the connection is reset at
// once) or its RST (closed). A port prober that cannot be opened: TCP probes
// without privileges need Linux 5.8 or later (the kernel queues the routers'
// reports about a connection request only since).
enum : std::uint32_t {
  IP_PORT_OPEN = 11101,
  IP_PORT_CLOSED = 11102,
  IP_TCP_NEEDS_NEWER_KERNEL = 11103,
};

// The thread's last error after a request that IcmpCancelHandle ended (the
// system's code for an operation that was aborted).
constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;

// Entry points, exported with C linkage under these names.
using IcmpCreateFileProc = HANDLE (*)();
using IcmpCloseHandleProc = int (*)(HANDLE IcmpHandle);
using IcmpSendEchoProc = std::uint32_t (*)(HANDLE IcmpHandle, std::uint32_t DestinationAddress,
                                           void* RequestData, std::uint16_t RequestSize,
                                           IP_OPTION_INFORMATION* RequestOptions, void* ReplyBuffer,
                                           std::uint32_t ReplySize, std::uint32_t Timeout);

// IPv6. Icmp6SendEcho2 is used synchronously only: Event and ApcRoutine must
// be null (a request with either is refused as IP_BAD_REQ). SourceAddress may
// be null or the unspecified address (the system chooses); the hop limit is
// RequestOptions->Ttl, the traffic class RequestOptions->Tos. The reply buffer
// takes one ICMPV6_ECHO_REPLY and the reply data. Icmp6ParseReplies gives the
// number of reply records in such a buffer (1), or 0 with the reason as the
// thread's last error.
using Icmp6CreateFileProc = HANDLE (*)();
using Icmp6SendEcho2Proc = std::uint32_t (*)(HANDLE IcmpHandle, HANDLE Event, void* ApcRoutine, void* ApcContext,
                                             const sockaddr_in6* SourceAddress,
                                             const sockaddr_in6* DestinationAddress, void* RequestData,
                                             std::uint16_t RequestSize, IP_OPTION_INFORMATION* RequestOptions,
                                             void* ReplyBuffer, std::uint32_t ReplySize, std::uint32_t Timeout);
using Icmp6ParseRepliesProc = std::uint32_t (*)(void* ReplyBuffer, std::uint32_t ReplySize);

// Our helper's own addition, which other helpers lack: from any thread, ends
// the request in flight on a handle of either family at once, and makes every
// later one on it fail at once without being sent, each with
// ERROR_OPERATION_ABORTED. The handle stays open until IcmpCloseHandle. 0 for
// an unknown handle.
using IcmpCancelHandleProc = int (*)(HANDLE IcmpHandle);

// Our helper's own addition too: puts the later requests of a handle of either
// family on a flow, so that routers that balance load per flow send them all
// the same way. Every request on flow value Flow (not 0) carries an identifier
// and a sequence number whose ones'-complement sum is the same, taken from
// Flow, and so, with the same payload, the same ICMP checksum; an IPv6 request
// also carries the flow label that Flow gives. Each request still has a pair
// of its own, and only the answer to that pair is taken. Flow 0 (the default)
// goes back to the handle's own identifier and a sequence number of its own
// for each request. Called on the thread that sends on the handle, between
// requests. 0 for an unknown handle.
using IcmpSetFlowProc = int (*)(HANDLE IcmpHandle, std::uint32_t Flow);

// Our helper's own as well: with Keep not 0, the later requests of a handle on
// a flow carry the handle's own identifier and sequence numbers that go on
// from request to request, as off a flow, and their payload's last whole
// 16-bit word (at an even offset) is changed so that the ICMP checksum is
// still the flow's, the one a request on the flow with the payload as given
// has. A datagram handle then sends from its one socket instead of one of its
// own for each request. The reply data comes back with the word as given.
// Payloads under 2 bytes go as with Keep 0 (the default). Called on the
// thread that sends on the handle, between requests. 0 for an unknown handle.
using IcmpKeepFlowIdentifierProc = int (*)(HANDLE IcmpHandle, int Keep);

// Our helper's own as well, for a caller that waits for the answers of many
// handles on one thread: a request split into its send and the taking of its
// answer. IcmpStartEcho and Icmp6StartEcho send one echo request exactly as
// IcmpSendEcho and Icmp6SendEcho2 would (the handle's flow, kept identifier and
// options included) and return at once: 1 once it is sent, or 0 with the
// reason as the thread's last error (nothing then waits on the handle). One
// request waits on a handle at a time: a new start, or a blocking request,
// gives up the one before (its answer is never taken). The timeout is the
// caller's to keep.
using IcmpStartEchoProc = int (*)(HANDLE IcmpHandle, std::uint32_t DestinationAddress, void* RequestData,
                                  std::uint16_t RequestSize, IP_OPTION_INFORMATION* RequestOptions);
using Icmp6StartEchoProc = int (*)(HANDLE IcmpHandle, const sockaddr_in6* SourceAddress,
                                   const sockaddr_in6* DestinationAddress, void* RequestData,
                                   std::uint16_t RequestSize, IP_OPTION_INFORMATION* RequestOptions);
// The descriptor to poll (POLLIN) for the answer of the request waiting on a
// handle: readable once something came that may be it; any event a poll
// reports on it (POLLERR too, with which a datagram socket tells of an ICMP
// error) means a take may find the answer. The handle owns it; it stays valid
// until that request ends, and the next request may have another one (a
// datagram handle on a flow, without a kept identifier, sends each request
// from a socket of its own). A cancel does not make it readable: whoever
// cancels wakes the polling thread. -1 when no request waits.
using IcmpEchoDescriptorProc = int (*)(HANDLE IcmpHandle);
// Takes what came for the request waiting on a handle. 1: its answer, written
// to ReplyBuffer as IcmpSendEcho (IPv4 handle) or Icmp6SendEcho2 (IPv6 handle)
// writes it, its time counted from the send to this take; the request has
// ended. 0 with IP_PENDING as the thread's last error: no answer yet, the
// request still waits. 0 with any other reason: the request has ended so
// (with TimedOut not 0, the caller's timeout having passed, a request without
// an answer ends with IP_REQ_TIMED_OUT; after IcmpCancelHandle with
// ERROR_OPERATION_ABORTED; IP_BUF_TOO_SMALL when ReplySize cannot hold the
// record and the request's payload, which only the take can tell, and
// IP_BAD_REQ when ReplyBuffer is null; IP_BAD_REQ too when no request waits).
// Never blocks.
using IcmpTakeEchoProc = std::uint32_t (*)(HANDLE IcmpHandle, void* ReplyBuffer, std::uint32_t ReplySize,
                                           int TimedOut);


// Our helper's own as well: a prober, one socket of a family that sends the
// echo requests of many callers at once (every hop of a trace in rounds) and
// hands over each answer as it comes, for a caller that keeps its requests
// itself: which are in flight, on which sequence number, and when each one's
// timeout passes. Any number of its requests may wait at a time.
//
// IcmpOpenProber opens one for AF_INET or AF_INET6 (a datagram socket, or a
// raw one where the datagram one is refused), INVALID_HANDLE_VALUE with the
// reason as the thread's last error; IcmpCloseHandle closes it.
// IcmpProberDescriptor gives the descriptor to poll (POLLIN; POLLERR too): any
// event reported on it calls for IcmpProberTake until it says IP_PENDING.
//
// IcmpProberSend sends one echo request to Destination (a sockaddr_in or
// sockaddr_in6 of the prober's family) with the prober's identifier and the
// caller's Sequence, the TTL (hop limit) and TOS of RequestOptions (null: the
// system's), on flow Flow (IcmpSetFlow; 0: none): the last whole word of the
// payload is changed so that the ICMP checksum is the flow's, as with a kept
// identifier. 1 once sent, with Sent->SentNs the time of the send; else 0 with
// the reason as the thread's last error.
//
// IcmpProberTake never blocks: 1 with the next answer that came (an echo reply
// or an ICMP error about one of the prober's requests), its reply record
// (ICMP_ECHO_REPLY or ICMPV6_ECHO_REPLY, RoundTripTime 0, with as much of the
// reply data as fits) in ReplyBuffer and its sequence, its destination and the
// kernel's time of its arrival in Answer; 0 with IP_PENDING when nothing more
// came; 0 with another reason when the prober cannot read. Times are
// nanoseconds of the system's real-time clock, the one the kernel stamps what
// arrives with: the caller matches an answer to its request by sequence and
// destination, takes ReceivedNs - SentNs as its round-trip time, and refuses an
// answer that came before its request went out.
struct ICMP_PROBE_SENT {
  std::int64_t SentNs;
};
struct ICMP_PROBE_ANSWER {
  std::uint16_t Sequence;
  std::uint16_t Reserved;
  std::uint32_t Reserved2;
  std::int64_t ReceivedNs;
  // The address the answered request went to: IPv4 in the first 4 bytes
  // (network order), else the 16 bytes of the IPv6 address.
  std::uint8_t Destination[16];
};
static_assert(sizeof(ICMP_PROBE_ANSWER) == 32);
using IcmpOpenProberProc = HANDLE (*)(int Family);
using IcmpProberDescriptorProc = int (*)(HANDLE Prober);
using IcmpProberSendProc = int (*)(HANDLE Prober, const sockaddr* Destination, std::uint32_t DestinationSize,
                                   void* RequestData, std::uint16_t RequestSize,
                                   IP_OPTION_INFORMATION* RequestOptions, std::uint32_t Flow,
                                   std::uint16_t Sequence, ICMP_PROBE_SENT* Sent);
using IcmpProberTakeProc = std::uint32_t (*)(HANDLE Prober, void* ReplyBuffer, std::uint32_t ReplySize,
                                             ICMP_PROBE_ANSWER* Answer);

// Our helper's own as well: a port prober, a prober (the same
// IcmpProberDescriptor, IcmpProberSend, IcmpProberTake and IcmpCloseHandle)
// whose probes are UDP datagrams (Protocol IPPROTO_UDP, the request's data as
// their payload) or TCP connection requests (IPPROTO_TCP, no data) to Port,
// sent without any privilege, each from a socket and source port of its own,
// so that each travels on a flow of its own (IcmpProberSend's Flow is not
// used). An answer's reply record: a router's or the destination's ICMP
// report as for an echo request (IP_TTL_EXPIRED_TRANSIT,
// IP_DEST_PORT_UNREACHABLE, ...), IP_SUCCESS for a UDP datagram back,
// IP_PORT_OPEN or IP_PORT_CLOSED for a TCP SYN-ACK or RST. A probe's socket
// is closed TimeoutMs after its send if no answer came. IcmpCancelHandle makes
// its descriptor readable and every later take fail with
// ERROR_OPERATION_ABORTED. INVALID_HANDLE_VALUE with the reason as the
// thread's last error (IP_TCP_NEEDS_NEWER_KERNEL, IP_BAD_REQ for another
// family or protocol).
using IcmpOpenPortProberProc = HANDLE (*)(int Family, int Protocol, std::uint16_t Port, std::uint32_t TimeoutMs);

}  // namespace platform
