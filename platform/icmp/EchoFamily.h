// What an address family brings to an echo socket: its sockets and their
// options, the parser of what they receive and the reply record it writes.
// Ipv4Family (EchoFamily4.cpp) and Ipv6Family (EchoFamily6.cpp) have the same
// members; the echo socket's loop uses nothing else of either.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/IcmpApi.h"
#include "platform/icmp/Icmp6Packet.h"
#include "platform/icmp/IcmpPacket.h"

namespace platform::icmp {

// What a socket's control messages told about a packet read.
struct ControlMessages {
  std::optional<std::uint8_t> ttl;  // TTL or hop limit
  std::optional<std::uint8_t> tos;  // type of service or traffic class
  Bytes extendedError;              // the error record of an error-queue entry
  // When the kernel received it (SO_TIMESTAMPNS): nanoseconds of the
  // real-time clock.
  std::optional<std::int64_t> receivedNs;
};

// Room for the control message that names a request's source address.
constexpr std::size_t kSourceControlRoom = 64;
// Room for the control messages that give one packet its TTL and TOS.
constexpr std::size_t kHopControlRoom = 64;

struct Ipv4Family {
  using SocketAddress = sockaddr_in;
  using Packet = IcmpPacket;
  using Key = EchoRequestKey;
  static constexpr std::uint8_t kEchoRequest = kIcmpEchoRequest;
  // Raw IPv4 sockets send the checksum as given, so it is computed here.
  static constexpr bool kChecksumHere = true;

  static int OpenDatagram();
  // The identifier the kernel gives the datagram socket's requests.
  static std::optional<std::uint16_t> BindDatagram(int fd);
  // Binds the datagram socket to this identifier; false with errno
  // (EADDRINUSE where another socket has it).
  static bool BindIdentifier(int fd, std::uint16_t id);
  static int OpenRaw();
  // Lets through (mostly) only the packets about this identifier; called
  // again, replaces the filter.
  static void AttachIdentifierFilter(int fd, std::uint16_t id);
  // The same for the packets about the pairs of a flow's sum (EchoFlow.h)
  // whose sequence is one of the `count` from `first` on (modulo 0xffff).
  static void AttachFlowFilter(int fd, std::uint16_t sum, std::uint16_t first, std::uint16_t count);
  // Makes the request to `to` on `fd` carry this flow label (0: the system's
  // own), where the family has one.
  static void SetFlowLabel(int fd, SocketAddress& to, std::uint32_t label);
  // Leases the label for `fd`, for a kernel that sends only leased labels.
  static bool LeaseFlowLabel(int fd, const SocketAddress& to, std::uint32_t label);
  static bool ApplyOptions(int fd, const IP_OPTION_INFORMATION* options, std::uint32_t& status);
  // Takes what the control message `type` of `level` says, when it is the
  // family's own.
  static void ReadControl(int level, int type, Bytes payload, ControlMessages& out);
  static bool IsAddress(const sockaddr_storage& from, socklen_t length);
  static std::optional<Packet> ParseRaw(Bytes received, const SocketAddress& from);
  static std::optional<Packet> ParseMessage(Bytes received, const SocketAddress& from);
  static std::optional<Packet> ParseQueuedError(Bytes extendedError, Bytes quoted, const SocketAddress& to);
  static void SetDestination(Key& key, const SocketAddress& to);
  // Writes the control message that sends from `source` into `room`
  // (kSourceControlRoom bytes); returns its length, 0 for none.
  static std::size_t SourceControl(const SocketAddress* source, std::uint8_t* room);
  // Writes the control messages that send one packet with the TTL (hop
  // limit) and TOS of `options` into `room` (kHopControlRoom bytes); returns
  // their length, 0 for none (no options: the socket's own).
  static std::size_t HopControl(const IP_OPTION_INFORMATION* options, std::uint8_t* room);
  // Sets whether the socket's packets may be fragmented on the way.
  static bool SetDontFragment(int fd, bool on);
  // The address the request that `packet` answers went to, into 16 bytes
  // (IPv4: the first 4, network order).
  static void CopyTarget(const Packet& packet, std::uint8_t* out);
  static std::size_t ReplyRecordSize();
  // Writes the reply record and as much of the answer's data as fits into
  // the caller's `reply` of `replySize` bytes. The attribute tells the
  // compiler that size, so a fortified build checks the copies against it.
  [[gnu::access(write_only, 3, 4)]] static void WriteReply(const Packet& answer, std::uint32_t rtt, void* reply,
                                                           std::uint32_t replySize);
};

struct Ipv6Family {
  using SocketAddress = sockaddr_in6;
  using Packet = Icmp6Packet;
  using Key = Echo6RequestKey;
  static constexpr std::uint8_t kEchoRequest = kIcmp6EchoRequest;
  // The kernel fills in every ICMPv6 checksum (it covers the pseudo header).
  static constexpr bool kChecksumHere = false;

  static int OpenDatagram();
  static std::optional<std::uint16_t> BindDatagram(int fd);
  static bool BindIdentifier(int fd, std::uint16_t id);
  static int OpenRaw();
  static void AttachIdentifierFilter(int fd, std::uint16_t id);
  static void AttachFlowFilter(int fd, std::uint16_t sum, std::uint16_t first, std::uint16_t count);
  static void SetFlowLabel(int fd, SocketAddress& to, std::uint32_t label);
  static bool LeaseFlowLabel(int fd, const SocketAddress& to, std::uint32_t label);
  static bool ApplyOptions(int fd, const IP_OPTION_INFORMATION* options, std::uint32_t& status);
  static void ReadControl(int level, int type, Bytes payload, ControlMessages& out);
  static bool IsAddress(const sockaddr_storage& from, socklen_t length);
  static std::optional<Packet> ParseRaw(Bytes received, const SocketAddress& from);
  static std::optional<Packet> ParseMessage(Bytes received, const SocketAddress& from);
  static std::optional<Packet> ParseQueuedError(Bytes extendedError, Bytes quoted, const SocketAddress& to);
  static void SetDestination(Key& key, const SocketAddress& to);
  static std::size_t SourceControl(const SocketAddress* source, std::uint8_t* room);
  static std::size_t HopControl(const IP_OPTION_INFORMATION* options, std::uint8_t* room);
  static bool SetDontFragment(int fd, bool on);
  static void CopyTarget(const Packet& packet, std::uint8_t* out);
  static std::size_t ReplyRecordSize();
  [[gnu::access(write_only, 3, 4)]] static void WriteReply(const Packet& answer, std::uint32_t rtt, void* reply,
                                                           std::uint32_t replySize);
};

// The options both families share: a socket option that only refines what
// the socket reports, set on a best-effort basis.
void SetOption(int fd, int level, int name, int value);
// Gives a socket of either kind the same receive buffer of 1 MiB (best effort).
void SetReceiveBuffer(int fd);
// Writes the control messages of a packet's TTL (`ttlType`) and TOS
// (`tosType`) at `level` from `options`; their length, 0 without options.
std::size_t PutHopControl(std::uint8_t* room, int level, int ttlType, int tosType,
                          const IP_OPTION_INFORMATION* options);
// Closes `fd` keeping errno; returns -1.
int CloseKeepingErrno(int fd);

}  // namespace platform::icmp
