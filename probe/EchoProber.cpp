/*
 * Wraps the helper module's C entry points in an object that owns the module, one open handle and
 * the buffers for both directions. Open gathers all of these or fails as a whole. The kind of
 * probe matters only there: afterwards echo and port probers go through the same send and take
 * entry points on the same handle. A zero result from either means that the reason is the thread's
 * last error, which is read at once. Addresses cross the boundary as raw structures, and family_
 * decides which layout applies.
 */
#include "probe/EchoProber.h"

#include <cstring>

#include "platform/Kernel.h"
#include "platform/UserText.h"
#include "probe/EnhIcmp.h"

namespace {

constexpr unsigned char kPayloadByte = 0x58;
// Room for a reply record and the data an echo reply of ours brings back.
constexpr std::size_t kReplyRoom = sizeof(platform::ICMPV6_ECHO_REPLY) + 2048;

// The cast checks nothing: `Proc` has to be the entry point's real signature. A name the module
// lacks gives null, which Open tests for.
template <class Proc>
Proc LookUp(platform::HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(platform::GetProcAddress(module, name));
}

}  // namespace

std::unique_ptr<EchoProber> EchoProber::Open(int family, Failure& failure, ProbeKind kind,
                                             std::uint32_t timeoutMs) {
  // Owned from the first line, so each early return below runs the destructor, which releases just
  // what has been acquired by then.
  std::unique_ptr<EchoProber> prober(new EchoProber());
  prober->family_ = family;
  prober->kind_ = kind;
  prober->module_ = platform::LoadLibraryA(TEnhICMP::ModuleFileName().c_str());
  if (prober->module_ == nullptr) {
    failure = {"Unable to register icmp.dll", 0};
    return nullptr;
  }
  platform::HMODULE const module = prober->module_;
  auto const open = LookUp<platform::IcmpOpenProberProc>(module, "IcmpOpenProber");
  auto const descriptor = LookUp<platform::IcmpProberDescriptorProc>(module, "IcmpProberDescriptor");
  prober->close_ = LookUp<platform::IcmpCloseHandleProc>(module, "IcmpCloseHandle");
  prober->send_ = LookUp<platform::IcmpProberSendProc>(module, "IcmpProberSend");
  prober->take_ = LookUp<platform::IcmpProberTakeProc>(module, "IcmpProberTake");
  auto const openPort = LookUp<platform::IcmpOpenPortProberProc>(module, "IcmpOpenPortProber");
  // Only the opener this kind uses is required, so a helper without the port prober still serves
  // echo probes. close_ is checked before a handle exists, which lets the destructor call it
  // untested.
  if ((kind.IsEcho() ? open == nullptr : openPort == nullptr) || descriptor == nullptr || prober->close_ == nullptr || prober->send_ == nullptr ||
      prober->take_ == nullptr) {
    failure = {"Error loading icmp.dll functions", 0};
    return nullptr;
  }
  prober->handle_ = kind.IsEcho() ? open(family)
                                  : openPort(family, IpProtocolOf(kind.protocol), kind.Port(), timeoutMs);
  if (prober->handle_ == platform::INVALID_HANDLE_VALUE) {
    // Read before anything else runs, as later calls, the destructor's included, may replace the
    // thread's last error.
    const std::uint32_t reason = platform::GetLastError();
    // A kernel too old for TCP probes says so in words, as the one-shot hops do.
    failure = reason == platform::IP_TCP_NEEDS_NEWER_KERNEL ? Failure{platform::UserText("StatusTexts", TEnhICMP::kTcpNeedsNewerKernelText), 0}
                                                            : Failure{"Unable to get ping handle", reason};
    return nullptr;
  }
  prober->descriptor_ = descriptor(prober->handle_);
  if (prober->descriptor_ < 0) {
    failure = {"Unable to get ping handle", platform::GetLastError()};
    return nullptr;
  }
  prober->reply_.assign(kReplyRoom, 0);
  return prober;
}

EchoProber::~EchoProber() {
  // The handle goes first: close_ points into the module's code and must not be called once the
  // module is freed.
  if (handle_ != platform::INVALID_HANDLE_VALUE) close_(handle_);
  if (module_ != nullptr) platform::FreeLibrary(module_);
}

bool EchoProber::Send(const IpAddress& destination, std::uint16_t payloadSize, std::uint8_t ttl, std::uint32_t flow,
                      std::uint16_t sequence, std::int64_t& sentNs, std::uint32_t& error) {
  // The content is the same for every probe, so the buffer is refilled only when the size changes.
  if (payload_.size() != payloadSize) payload_.assign(payloadSize, kPayloadByte);
  platform::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  platform::ICMP_PROBE_SENT sent{};
  int result = 0;
  if (family_ == AF_INET6) {
    const sockaddr_in6 to = destination.V6();
    result = send_(handle_, reinterpret_cast<const sockaddr*>(&to), sizeof to, payload_.data(), payloadSize,
                   &options, flow, sequence, &sent);
  } else {
    // The port stays 0: an echo has none, and the port prober puts in its own. V4() is stored as
    // it is, so it must already be in network byte order.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination.V4();
    result = send_(handle_, reinterpret_cast<const sockaddr*>(&to), sizeof to, payload_.data(), payloadSize,
                   &options, flow, sequence, &sent);
  }
  if (result == 0) {
    error = platform::GetLastError();
    return false;
  }
  sentNs = sent.SentNs;
  return true;
}

// The caller can repeat this until Nothing comes. `answer` is written only when an answer was
// taken; on Nothing, `error` still receives IP_PENDING.
EchoProber::Taken EchoProber::Take(Answer& answer, std::uint32_t& error) {
  platform::ICMP_PROBE_ANSWER taken{};
  const std::uint32_t count = take_(handle_, reply_.data(), static_cast<std::uint32_t>(reply_.size()), &taken);
  if (count == 0) {
    error = platform::GetLastError();
    return error == platform::IP_PENDING ? Taken::Nothing : Taken::Failed;
  }
  // Two sources are joined here: `taken` tells which request was answered and when, the reply
  // record who answered and how. For a time-exceeded, the destination is the host probed while the
  // replier is the router on the way.
  answer.sequence = taken.Sequence;
  answer.receivedNs = taken.ReceivedNs;
  if (family_ == AF_INET6) {
    platform::ICMPV6_ECHO_REPLY record;
    // Copied out instead of read through a cast pointer, because reply_ is a plain byte buffer.
    std::memcpy(&record, reply_.data(), sizeof record);
    sockaddr_in6 about{};
    about.sin6_family = AF_INET6;
    std::memcpy(&about.sin6_addr, taken.Destination, sizeof about.sin6_addr);
    answer.destination = IpAddress::FromV6(about);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    // Only the address bytes are carried over; port and scope stay zero in what FromV6 receives.
    std::memcpy(&from.sin6_addr, record.Address.sin6_addr, sizeof from.sin6_addr);
    answer.replier = IpAddress::FromV6(from);
    answer.status = record.Status;
  } else {
    platform::ICMP_ECHO_REPLY record;
    std::memcpy(&record, reply_.data(), sizeof record);
    std::uint32_t about = 0;
    // An IPv4 destination takes up just the first four bytes of the field, copied without changing
    // their order.
    std::memcpy(&about, taken.Destination, sizeof about);
    answer.destination = IpAddress::FromV4(about);
    answer.replier = IpAddress::FromV4(record.Address);
    answer.status = record.Status;
  }
  return Taken::Answer;
}
