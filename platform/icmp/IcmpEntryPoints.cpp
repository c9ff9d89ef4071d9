// The helper module's entry points, three for IPv4 and three for IPv6, and
// its own cancel, flow settings and requests split into send and take, exported with C linkage under the names the
// echo client looks up.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_set>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "platform/icmp/EchoProber.h"
#include "platform/icmp/EchoSocket.h"
#include "platform/icmp/PortProber.h"

#define HALVORO_ICMP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::icmp::EchoProber;
using platform::icmp::EchoProber6;
using platform::icmp::EchoSocket;
using platform::icmp::EchoSocket6;
using platform::icmp::PortProber;

// The handles of one family this module gave out and has not closed yet, so
// that a bogus or closed handle (or one of the other family) is refused
// instead of being followed. Every request looks its handle up, from as many
// threads as a trace has hops: look-ups share the lock, only opening and
// closing a handle take it alone.
template <class EchoSocket>
class OpenHandles {
 public:
  static OpenHandles& Instance() {
    static OpenHandles handles;
    return handles;
  }

  platform::HANDLE Add(std::unique_ptr<EchoSocket> socket) {
    std::unique_lock lock(mutex_);
    EchoSocket* const raw = socket.release();
    open_.insert(raw);
    return raw;
  }

  EchoSocket* Find(platform::HANDLE handle) {
    std::shared_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    return it == open_.end() ? nullptr : *it;
  }

  // Cancels the requests of an open handle; under the lock, so that the
  // handle cannot be closed meanwhile by another thread.
  bool Cancel(platform::HANDLE handle) {
    std::shared_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return false;
    (*it)->Cancel();
    return true;
  }

  bool SetFlow(platform::HANDLE handle, std::uint32_t flow) {
    std::shared_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return false;
    (*it)->SetFlow(flow);
    return true;
  }

  // Runs `use` on the open handle, under the lock.
  template <class Use>
  bool With(platform::HANDLE handle, Use use) {
    std::shared_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return false;
    use(**it);
    return true;
  }

  bool KeepIdentifierOnFlow(platform::HANDLE handle, bool keep) {
    std::shared_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return false;
    (*it)->KeepIdentifierOnFlow(keep);
    return true;
  }

  std::unique_ptr<EchoSocket> Remove(platform::HANDLE handle) {
    std::unique_lock lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return nullptr;
    std::unique_ptr<EchoSocket> socket(*it);
    open_.erase(it);
    return socket;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_set<EchoSocket*> open_;
};

// The open IPv4 handle, or null with IP_BAD_REQ as the thread's last error.
EchoSocket* FoundOrBadRequest(platform::HANDLE handle) {
  EchoSocket* const socket = OpenHandles<EchoSocket>::Instance().Find(handle);
  if (socket == nullptr) platform::SetLastError(platform::IP_BAD_REQ);
  return socket;
}

sockaddr_in Ipv4Destination(std::uint32_t address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  return to;
}

}  // namespace

template <class Socket>
platform::HANDLE CreateHandle() {
  std::uint32_t status = platform::IP_SUCCESS;
  auto socket = Socket::Open(status);
  if (!socket) {
    platform::SetLastError(status);
    return platform::INVALID_HANDLE_VALUE;
  }
  return OpenHandles<Socket>::Instance().Add(std::move(socket));
}

HALVORO_ICMP_EXPORT platform::HANDLE IcmpCreateFile() { return CreateHandle<EchoSocket>(); }

HALVORO_ICMP_EXPORT platform::HANDLE Icmp6CreateFile() { return CreateHandle<EchoSocket6>(); }

// Closes a handle or a prober of either family.
HALVORO_ICMP_EXPORT int IcmpCloseHandle(platform::HANDLE IcmpHandle) {
  bool const closed = OpenHandles<EchoSocket>::Instance().Remove(IcmpHandle) != nullptr ||
                      OpenHandles<EchoSocket6>::Instance().Remove(IcmpHandle) != nullptr ||
                      OpenHandles<EchoProber>::Instance().Remove(IcmpHandle) != nullptr ||
                      OpenHandles<EchoProber6>::Instance().Remove(IcmpHandle) != nullptr ||
                      OpenHandles<PortProber>::Instance().Remove(IcmpHandle) != nullptr;
  if (!closed) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return 1;
}

// Cancels the requests of a handle of either family.
HALVORO_ICMP_EXPORT int IcmpCancelHandle(platform::HANDLE IcmpHandle) {
  if (!OpenHandles<EchoSocket>::Instance().Cancel(IcmpHandle) &&
      !OpenHandles<EchoSocket6>::Instance().Cancel(IcmpHandle) &&
      !OpenHandles<PortProber>::Instance().Cancel(IcmpHandle)) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return 1;
}

// Puts the later requests of a handle of either family on a flow (0: none).
HALVORO_ICMP_EXPORT int IcmpSetFlow(platform::HANDLE IcmpHandle, std::uint32_t Flow) {
  if (!OpenHandles<EchoSocket>::Instance().SetFlow(IcmpHandle, Flow) &&
      !OpenHandles<EchoSocket6>::Instance().SetFlow(IcmpHandle, Flow)) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return 1;
}

// Makes the later requests of a handle of either family on a flow keep the
// handle's identifier (Keep not 0) or take pairs of the flow's (0, the default).
HALVORO_ICMP_EXPORT int IcmpKeepFlowIdentifier(platform::HANDLE IcmpHandle, int Keep) {
  if (!OpenHandles<EchoSocket>::Instance().KeepIdentifierOnFlow(IcmpHandle, Keep != 0) &&
      !OpenHandles<EchoSocket6>::Instance().KeepIdentifierOnFlow(IcmpHandle, Keep != 0)) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return 1;
}

// Failures leave an IP_STATUS code as the thread's last error: 11010 when no
// answer came in time, 11001 when the reply buffer cannot hold one record and
// the payload, 11011 for an unknown handle or missing buffers, and for a send
// or socket option the kernel refused the code of its errno (see
// StatusOfSystemError: 11002, 11003, 11006, 11009, 11011, 11018, else 11050);
// 995 (ERROR_OPERATION_ABORTED) for a request that IcmpCancelHandle ended.
HALVORO_ICMP_EXPORT std::uint32_t IcmpSendEcho(platform::HANDLE IcmpHandle, std::uint32_t DestinationAddress,
                                               void* RequestData, std::uint16_t RequestSize,
                                               platform::IP_OPTION_INFORMATION* RequestOptions,
                                               void* ReplyBuffer, std::uint32_t ReplySize,
                                               std::uint32_t Timeout) {
  EchoSocket* const socket = FoundOrBadRequest(IcmpHandle);
  if (socket == nullptr) return 0;
  return socket->SendEcho(Ipv4Destination(DestinationAddress), nullptr, RequestData, RequestSize, RequestOptions, ReplyBuffer, ReplySize, Timeout);
}

// Synchronous use only: an event or an APC routine is refused (11011), as are
// an unknown handle, a destination that is not AF_INET6 and missing buffers.
// Otherwise the failures of IcmpSendEcho, with 11013 for a hop limit exceeded
// in transit among the statuses of a reply record (see StatusOfAnswer6).
HALVORO_ICMP_EXPORT std::uint32_t Icmp6SendEcho2(platform::HANDLE IcmpHandle, platform::HANDLE Event,
                                                 void* ApcRoutine, void* /*ApcContext*/,
                                                 const sockaddr_in6* SourceAddress,
                                                 const sockaddr_in6* DestinationAddress, void* RequestData,
                                                 std::uint16_t RequestSize,
                                                 platform::IP_OPTION_INFORMATION* RequestOptions, void* ReplyBuffer,
                                                 std::uint32_t ReplySize, std::uint32_t Timeout) {
  EchoSocket6* const socket = OpenHandles<EchoSocket6>::Instance().Find(IcmpHandle);
  if (socket == nullptr || Event != nullptr || ApcRoutine != nullptr || DestinationAddress == nullptr ||
      DestinationAddress->sin6_family != AF_INET6 ||
      (SourceAddress != nullptr && SourceAddress->sin6_family != AF_INET6)) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return socket->SendEcho(*DestinationAddress, SourceAddress, RequestData, RequestSize, RequestOptions, ReplyBuffer,
                          ReplySize, Timeout);
}

// IcmpSendEcho without the wait: sends and returns 1, or 0 with the reason
// of a failed IcmpSendEcho (11011 for an unknown handle or a missing payload).
HALVORO_ICMP_EXPORT int IcmpStartEcho(platform::HANDLE IcmpHandle, std::uint32_t DestinationAddress,
                                      void* RequestData, std::uint16_t RequestSize,
                                      platform::IP_OPTION_INFORMATION* RequestOptions) {
  EchoSocket* const socket = FoundOrBadRequest(IcmpHandle);
  if (socket == nullptr) return 0;
  return socket->StartEcho(Ipv4Destination(DestinationAddress), nullptr, RequestData, RequestSize, RequestOptions);
}

// Icmp6SendEcho2 without the wait, and so without an event or APC routine.
HALVORO_ICMP_EXPORT int Icmp6StartEcho(platform::HANDLE IcmpHandle, const sockaddr_in6* SourceAddress,
                                       const sockaddr_in6* DestinationAddress, void* RequestData,
                                       std::uint16_t RequestSize, platform::IP_OPTION_INFORMATION* RequestOptions) {
  EchoSocket6* const socket = OpenHandles<EchoSocket6>::Instance().Find(IcmpHandle);
  if (socket == nullptr || DestinationAddress == nullptr || DestinationAddress->sin6_family != AF_INET6 ||
      (SourceAddress != nullptr && SourceAddress->sin6_family != AF_INET6)) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return socket->StartEcho(*DestinationAddress, SourceAddress, RequestData, RequestSize, RequestOptions);
}

// The descriptor of the request waiting on a handle of either family; -1 when
// none waits or the handle is unknown (then with 11011 as the last error).
HALVORO_ICMP_EXPORT int IcmpEchoDescriptor(platform::HANDLE IcmpHandle) {
  int fd = -1;
  auto const descriptor = [&fd](auto& socket) { fd = socket.Descriptor(); };
  if (!OpenHandles<EchoSocket>::Instance().With(IcmpHandle, descriptor) &&
      !OpenHandles<EchoSocket6>::Instance().With(IcmpHandle, descriptor)) {
    platform::SetLastError(platform::IP_BAD_REQ);
  }
  return fd;
}

// Takes the answer of the request waiting on a handle of either family: 1 with
// the reply record of the handle's family, else 0 with 11255 (IP_PENDING)
// while it still waits, or with the reason it ended (11010 once TimedOut is
// not 0, 995 after IcmpCancelHandle, 11001 for a reply buffer too small for
// the record and the request's payload, 11011 for an unknown handle, a
// missing buffer or no request waiting).
HALVORO_ICMP_EXPORT std::uint32_t IcmpTakeEcho(platform::HANDLE IcmpHandle, void* ReplyBuffer,
                                               std::uint32_t ReplySize, int TimedOut) {
  if (EchoSocket* const socket = OpenHandles<EchoSocket>::Instance().Find(IcmpHandle)) {
    return socket->TakeEcho(ReplyBuffer, ReplySize, TimedOut != 0);
  }
  if (EchoSocket6* const socket = OpenHandles<EchoSocket6>::Instance().Find(IcmpHandle)) {
    return socket->TakeEcho(ReplyBuffer, ReplySize, TimedOut != 0);
  }
  platform::SetLastError(platform::IP_BAD_REQ);
  return 0;
}

// A prober of AF_INET or AF_INET6 (11011 for any other family).
HALVORO_ICMP_EXPORT platform::HANDLE IcmpOpenProber(int Family) {
  if (Family == AF_INET) return CreateHandle<EchoProber>();
  if (Family == AF_INET6) return CreateHandle<EchoProber6>();
  platform::SetLastError(platform::IP_BAD_REQ);
  return platform::INVALID_HANDLE_VALUE;
}

// A port prober of AF_INET or AF_INET6 for IPPROTO_UDP or IPPROTO_TCP.
HALVORO_ICMP_EXPORT platform::HANDLE IcmpOpenPortProber(int Family, int Protocol, std::uint16_t Port,
                                                        std::uint32_t TimeoutMs) {
  std::uint32_t status = platform::IP_SUCCESS;
  auto prober = PortProber::Open(Family, Protocol, Port, TimeoutMs, status);
  if (!prober) {
    platform::SetLastError(status);
    return platform::INVALID_HANDLE_VALUE;
  }
  return OpenHandles<PortProber>::Instance().Add(std::move(prober));
}

// The prober's descriptor; -1 with 11011 for an unknown prober.
HALVORO_ICMP_EXPORT int IcmpProberDescriptor(platform::HANDLE Prober) {
  int fd = -1;
  auto const descriptor = [&fd](auto& prober) { fd = prober.Descriptor(); };
  if (!OpenHandles<EchoProber>::Instance().With(Prober, descriptor) &&
      !OpenHandles<EchoProber6>::Instance().With(Prober, descriptor) &&
      !OpenHandles<PortProber>::Instance().With(Prober, descriptor)) {
    platform::SetLastError(platform::IP_BAD_REQ);
  }
  return fd;
}

// Sends one request of a prober: 1, or 0 with the reason of a failed
// IcmpSendEcho (11011 for an unknown prober, a destination of another family
// or size, a missing payload or Sent).
HALVORO_ICMP_EXPORT int IcmpProberSend(platform::HANDLE Prober, const sockaddr* Destination,
                                       std::uint32_t DestinationSize, void* RequestData, std::uint16_t RequestSize,
                                       platform::IP_OPTION_INFORMATION* RequestOptions, std::uint32_t Flow,
                                       std::uint16_t Sequence, platform::ICMP_PROBE_SENT* Sent) {
  int result = 0;
  bool known = false;
  auto const send = [&](auto& prober) {
    known = true;
    using SocketAddress = typename std::remove_reference_t<decltype(prober)>::SocketAddress;
    if (Destination == nullptr || Sent == nullptr || DestinationSize < sizeof(SocketAddress) ||
        Destination->sa_family != (sizeof(SocketAddress) == sizeof(sockaddr_in6) ? AF_INET6 : AF_INET)) {
      platform::SetLastError(platform::IP_BAD_REQ);
      return;
    }
    SocketAddress to;
    std::memcpy(&to, Destination, sizeof to);
    std::int64_t sentNs = 0;
    result = prober.Send(to, RequestData, RequestSize, RequestOptions, Flow, Sequence, sentNs);
    if (result != 0) Sent->SentNs = sentNs;
  };
  auto const sendPort = [&](PortProber& prober) {
    known = true;
    if (Sent == nullptr) {
      platform::SetLastError(platform::IP_BAD_REQ);
      return;
    }
    std::int64_t sentNs = 0;
    result = prober.Send(Destination, DestinationSize, RequestData, RequestSize, RequestOptions, Sequence, sentNs);
    if (result != 0) Sent->SentNs = sentNs;
  };
  if (!OpenHandles<EchoProber>::Instance().With(Prober, send) &&
      !OpenHandles<EchoProber6>::Instance().With(Prober, send) &&
      !OpenHandles<PortProber>::Instance().With(Prober, sendPort)) {
    platform::SetLastError(platform::IP_BAD_REQ);
  }
  return known ? result : 0;
}

// Takes the next answer that came for a prober: 1, or 0 with 11255
// (IP_PENDING) when none is left, 11011 for an unknown prober or a missing
// buffer, 11001 for one too small for the record.
HALVORO_ICMP_EXPORT std::uint32_t IcmpProberTake(platform::HANDLE Prober, void* ReplyBuffer, std::uint32_t ReplySize,
                                                 platform::ICMP_PROBE_ANSWER* Answer) {
  std::uint32_t result = 0;
  auto const take = [&](auto& prober) {
    if (Answer == nullptr) {
      platform::SetLastError(platform::IP_BAD_REQ);
      return;
    }
    result = prober.Take(ReplyBuffer, ReplySize, *Answer);
  };
  if (!OpenHandles<EchoProber>::Instance().With(Prober, take) &&
      !OpenHandles<EchoProber6>::Instance().With(Prober, take) &&
      !OpenHandles<PortProber>::Instance().With(Prober, take)) {
    platform::SetLastError(platform::IP_BAD_REQ);
  }
  return result;
}

// A reply buffer that Icmp6SendEcho2 filled holds one record, whose replier is
// never the unspecified address; anything else holds none (11001 for a buffer
// too small for a record, 11011 for none at all, 11050 for one never filled).
HALVORO_ICMP_EXPORT std::uint32_t Icmp6ParseReplies(void* ReplyBuffer, std::uint32_t ReplySize) {
  if (ReplyBuffer == nullptr) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  if (ReplySize < sizeof(platform::ICMPV6_ECHO_REPLY)) {
    platform::SetLastError(platform::IP_BUF_TOO_SMALL);
    return 0;
  }
  platform::ICMPV6_ECHO_REPLY record;
  std::memcpy(&record, ReplyBuffer, sizeof record);
  std::uint16_t const* const words = record.Address.sin6_addr;
  if (std::all_of(words, words + 8, [](std::uint16_t w) { return w == 0; })) {
    platform::SetLastError(platform::IP_GENERAL_FAILURE);
    return 0;
  }
  return 1;
}

static_assert(std::is_same_v<decltype(&IcmpCreateFile), platform::IcmpCreateFileProc>);
static_assert(std::is_same_v<decltype(&IcmpCloseHandle), platform::IcmpCloseHandleProc>);
static_assert(std::is_same_v<decltype(&IcmpSendEcho), platform::IcmpSendEchoProc>);
static_assert(std::is_same_v<decltype(&Icmp6CreateFile), platform::Icmp6CreateFileProc>);
static_assert(std::is_same_v<decltype(&Icmp6SendEcho2), platform::Icmp6SendEcho2Proc>);
static_assert(std::is_same_v<decltype(&Icmp6ParseReplies), platform::Icmp6ParseRepliesProc>);
static_assert(std::is_same_v<decltype(&IcmpCancelHandle), platform::IcmpCancelHandleProc>);
static_assert(std::is_same_v<decltype(&IcmpSetFlow), platform::IcmpSetFlowProc>);
static_assert(std::is_same_v<decltype(&IcmpKeepFlowIdentifier), platform::IcmpKeepFlowIdentifierProc>);
static_assert(std::is_same_v<decltype(&IcmpStartEcho), platform::IcmpStartEchoProc>);
static_assert(std::is_same_v<decltype(&Icmp6StartEcho), platform::Icmp6StartEchoProc>);
static_assert(std::is_same_v<decltype(&IcmpEchoDescriptor), platform::IcmpEchoDescriptorProc>);
static_assert(std::is_same_v<decltype(&IcmpTakeEcho), platform::IcmpTakeEchoProc>);
static_assert(std::is_same_v<decltype(&IcmpOpenProber), platform::IcmpOpenProberProc>);
static_assert(std::is_same_v<decltype(&IcmpProberDescriptor), platform::IcmpProberDescriptorProc>);
static_assert(std::is_same_v<decltype(&IcmpProberSend), platform::IcmpProberSendProc>);
static_assert(std::is_same_v<decltype(&IcmpProberTake), platform::IcmpProberTakeProc>);
static_assert(std::is_same_v<decltype(&IcmpOpenPortProber), platform::IcmpOpenPortProberProc>);
