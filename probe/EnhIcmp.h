// The echo client: resolves a host text and sends single ICMP echo requests to
// it with a chosen TTL, payload size and timeout through the ICMP helper
// library, which it loads at run time.
//
// A host text that is an IPv6 literal, or a name with no IPv4 address but an
// IPv6 one, takes IPv6 (AllowedFamily can keep it to either family): Family
// tells which, IPAddress6 holds the address and Reply6 the reply; the IPv4
// fields then keep IPAddress 0 and Reply unchanged.
//
// Operations raise nothing for network or name failures: each begins by
// clearing LastError and ErrorText and leaves a code and its text there.
// Construction raises TICMPException; after "Unable to get ping handle" the
// thread's last error holds the helper's reason (an IP_STATUS code).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/IcmpApi.h"
#include "platform/Module.h"
#include "probe/IpAddress.h"
#include "probe/ProbeKind.h"

class PortPing;

class TICMPException : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// What the resolution of a host text found, apart from any echo client (so
// that it can be asked on a thread of its own): error 0 and the address of
// `family` with the host name, or a resolver code.
struct HostResolution {
  std::int32_t error = 0;
  int family = AF_INET;
  std::uint32_t address4 = 0;  // network byte order
  sockaddr_in6 address6{};
  std::string hostName;
};

// Resolves `text` as TEnhICMP::Resolve does, for the families allowed
// (AF_UNSPEC, AF_INET or AF_INET6). An address text is taken as it is; with
// `reverseLiteral` its host name is looked up, else the text is its name.
HostResolution ResolveHostText(const std::string& text, int allowedFamily, bool reverseLiteral);

class TEnhICMP {
 public:
  TEnhICMP();
  // An echo client for probes of this kind; one for UDP or TCP probes opens
  // no ICMP handle (it needs none, and a user may have no right to one), so
  // it sends no echo request.
  explicit TEnhICMP(ProbeKind probe);
  virtual ~TEnhICMP();

  TEnhICMP(const TEnhICMP&) = delete;
  TEnhICMP& operator=(const TEnhICMP&) = delete;

  void SetAddress(const std::string& text);
  void Resolve();
  // Takes what a resolution of the current text found (ResolveHostText) as
  // the outcome of Resolve.
  void TakeResolution(const HostResolution& found);
  // Takes `address`, which the caller has resolved already, as the outcome of
  // a resolution of the current text, without asking the name service: HostIP
  // its text, HostName the text itself.
  void TakeAddress(const IpAddress& address);
  std::uint32_t Ping();

  // A Ping split in two, for a thread that serves many echo clients at once
  // (our helper only: CanSplitPing). StartPing sends the request as Ping would
  // (resolving first if need be) and returns at once: true once it is on its
  // way; false with LastError and ErrorText as a failed Ping leaves them
  // (IP_GENERAL_FAILURE where the helper cannot split), and nothing waits.
  // PingDescriptor is the descriptor to poll (POLLIN) for its answer while it
  // waits (-1 when none waits); any event reported on it (POLLERR too) calls
  // for a TakePing. Ask for it after every StartPing: a request may come with
  // a descriptor of its own (IcmpApi.h). TakePing never blocks: Waiting while
  // no answer came (LastError 0); Answered with Reply or Reply6 as after a
  // Ping that returned 1; Failed with LastError and ErrorText as after a Ping
  // that returned 0 (IP_BAD_REQ when none waits). With `timedOut` (the
  // caller's timeout for it passed) a request without an answer ends Failed,
  // IP_REQ_TIMED_OUT. Timeout is not used: the caller keeps the time. A
  // CancelRequests ends a waiting request at its next TakePing (Failed,
  // ERROR_OPERATION_ABORTED) without making the descriptor readable; a Ping
  // or a new StartPing gives it up.
  enum class PingEnd { Waiting, Answered, Failed };
  bool CanSplitPing();
  bool StartPing();
  int PingDescriptor() const;
  PingEnd TakePing(bool timedOut);
  // Any thread, while the echo client exists: ends a Ping in flight at once and
  // makes every later one fail at once, where the helper offers a cancel (our
  // own does); with another helper a Ping waits for its answer or timeout.
  void CancelRequests() noexcept;

  // The resolved address, of either family (empty before a resolution).
  IpAddress Destination() const;
  // The node that answered the last successful Ping, and its round-trip time.
  IpAddress ReplyAddress() const;
  std::uint32_t ReplyRoundTripTime() const;
  // The status of the last successful Ping's reply record (IP_SUCCESS for an
  // echo reply, IP_TTL_EXPIRED_TRANSIT for a router, IP_PORT_OPEN for a TCP
  // destination's SYN-ACK, ...).
  std::uint32_t ReplyStatus() const;

  // What a TCP probe says on a kernel before 5.8, which queues no router's
  // report about a connection request for a socket without privileges
  // (LastError IP_TCP_NEEDS_NEWER_KERNEL).
  static const char* const kTcpNeedsNewerKernelText;

  static std::string ResolveErrorText(std::uint32_t code);
  static std::string EchoStatusText(std::uint32_t code);

  // File name of the ICMP helper module that every echo client loads. The
  // default is the helper installed beside the program (../lib/halvoro/ from the
  // program's own folder). Set it before any echo client is created.
  static std::string ModuleFileName();
  static void SetModuleFileName(const std::string& fileName);
  static std::string DefaultModuleFileName();

  platform::HMODULE IcmpLibrary = nullptr;
  platform::IcmpCreateFileProc IcmpCreateFile = nullptr;
  platform::IcmpCloseHandleProc IcmpCloseHandle = nullptr;
  platform::IcmpSendEchoProc IcmpSendEcho = nullptr;
  // The IPv6 entry points, looked up by the first IPv6 request; a helper
  // without them sends no IPv6 request.
  platform::Icmp6CreateFileProc Icmp6CreateFile = nullptr;
  platform::Icmp6SendEcho2Proc Icmp6SendEcho2 = nullptr;
  platform::Icmp6ParseRepliesProc Icmp6ParseReplies = nullptr;
  platform::IcmpCancelHandleProc IcmpCancelHandle = nullptr;  // null where the helper has none
  platform::IcmpSetFlowProc IcmpSetFlow = nullptr;            // null where the helper has none
  platform::IcmpKeepFlowIdentifierProc IcmpKeepFlowIdentifier = nullptr;  // null where the helper has none
  // The split request's entry points, looked up by the first CanSplitPing;
  // null where the helper has none.
  platform::IcmpStartEchoProc IcmpStartEcho = nullptr;
  platform::Icmp6StartEchoProc Icmp6StartEcho = nullptr;
  platform::IcmpEchoDescriptorProc IcmpEchoDescriptor = nullptr;
  platform::IcmpTakeEchoProc IcmpTakeEcho = nullptr;
  platform::HANDLE IcmpHandle = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE Icmp6Handle = platform::INVALID_HANDLE_VALUE;  // opened by the first IPv6 request
  platform::ICMP_ECHO_REPLY Reply{};
  platform::ICMPV6_ECHO_REPLY Reply6{};
  std::string Address;
  std::uint32_t IPAddress = 0;  // network byte order
  // AF_UNSPEC: IPv4, else IPv6 for an IPv6 literal or a name without IPv4
  // address; AF_INET: IPv4 only; AF_INET6: IPv6 only.
  int AllowedFamily = AF_UNSPEC;
  int Family = AF_INET;       // of the address Resolve found
  sockaddr_in6 IPAddress6{};  // when Family is AF_INET6
  std::uint16_t DataSize = 32;
  std::uint32_t Timeout = 4000;
  std::uint8_t TTL = 64;
  std::uint8_t IPFlags = 0;
  // The flow value every later Ping travels on (0: none, each request as the
  // helper chooses), so that routers balancing per flow send it the way of
  // the others of its flow. Needs our helper; another one ignores it.
  std::uint32_t Flow = 0;
  // With our helper: the requests on Flow keep the handle's identifier and
  // the helper changes a word of their payload instead, so that their
  // checksum stays the flow's (cheaper per request for a datagram handle,
  // which then needs no socket of its own per request). For requests that go
  // on round after round; a helper without it treats them as any on Flow.
  bool KeepFlowIdentifier = false;
  // Resolve looks up the host name of an address text (a name is looked up
  // anyway); false: the text is its own name, and no name service is asked.
  bool ReverseLiteral = true;
  // What every later Ping sends: an echo request (the default), or a UDP
  // datagram or TCP connection request to a port (through the helper's port
  // prober, PortPing.h; the split Ping and the flow settings are echo's
  // only). Set it before the first Ping.
  ProbeKind Probe;
  bool Resolved = false;
  std::int32_t LastError = 0;
  std::string ErrorText;
  std::string HostName;
  std::string HostIP;

 private:
  void Release() noexcept;
  void TakeIpv6(const sockaddr_in6& address, const std::string& hostName);
  std::uint32_t PingIpv6();
  // The IPv6 entry points and Icmp6Handle, as the first IPv6 request needs
  // them: false with LastError and ErrorText when either cannot be had.
  bool ReadyIpv6();
  void FailWithLastError();
  // LastError `code` and its text.
  void Fail(std::uint32_t code);
  bool BeginRequest();
  // Hands Flow and KeepFlowIdentifier to the helper for `handle`, where they
  // differ from what the handle has (`applied`, `kept`).
  void ApplyFlow(platform::HANDLE handle, std::uint32_t& applied, bool& kept);
  std::uint32_t PingPort();
  std::unique_ptr<PortPing> portPing_;  // made by the first Ping of a port probe
  bool winsockStarted_ = false;
  bool ipv6EntryPointsLooked_ = false;
  bool splitEntryPointsLooked_ = false;
  // The request StartPing sent, until TakePing ends it: its handle (else
  // INVALID_HANDLE_VALUE), its descriptor and its reply buffer. The payload
  // and reply buffers are kept from request to request.
  platform::HANDLE pingHandle_ = platform::INVALID_HANDLE_VALUE;
  int pingDescriptor_ = -1;
  std::vector<unsigned char> pingPayload_;
  std::vector<unsigned char> pingReply_;
  std::uint32_t flow4_ = 0;  // the flow the helper has for IcmpHandle
  std::uint32_t flow6_ = 0;  // and for Icmp6Handle
  bool keep4_ = false;       // KeepFlowIdentifier as the helper has it for IcmpHandle
  bool keep6_ = false;       // and for Icmp6Handle
  // Guards Icmp6Handle's opening on the echo client's thread against a cancel
  // from another, and whether a cancel came.
  std::mutex cancelMutex_;
  bool cancelled_ = false;
};
