// The helper module's three entry points, exported with C linkage under the
// names the echo client looks up.
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"
#include "platform/icmp/EchoSocket.h"

#define HALVORO_ICMP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::icmp::EchoSocket;

// The handles this module gave out and has not closed yet, so that a bogus or
// closed handle is refused instead of being followed.
class OpenHandles {
 public:
  static OpenHandles& Instance() {
    static OpenHandles handles;
    return handles;
  }

  platform::HANDLE Add(std::unique_ptr<EchoSocket> socket) {
    std::lock_guard lock(mutex_);
    EchoSocket* const raw = socket.release();
    open_.insert(raw);
    return raw;
  }

  EchoSocket* Find(platform::HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    return it == open_.end() ? nullptr : *it;
  }

  std::unique_ptr<EchoSocket> Remove(platform::HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto const it = open_.find(static_cast<EchoSocket*>(handle));
    if (it == open_.end()) return nullptr;
    std::unique_ptr<EchoSocket> socket(*it);
    open_.erase(it);
    return socket;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<EchoSocket*> open_;
};

}  // namespace

HALVORO_ICMP_EXPORT platform::HANDLE IcmpCreateFile() {
  std::uint32_t status = platform::IP_SUCCESS;
  auto socket = EchoSocket::Open(status);
  if (!socket) {
    platform::SetLastError(status);
    return platform::INVALID_HANDLE_VALUE;
  }
  return OpenHandles::Instance().Add(std::move(socket));
}

HALVORO_ICMP_EXPORT int IcmpCloseHandle(platform::HANDLE IcmpHandle) {
  auto socket = OpenHandles::Instance().Remove(IcmpHandle);
  if (!socket) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return 1;
}

// Failures leave an IP_STATUS code as the thread's last error: 11010 when no
// answer came in time, 11001 when the reply buffer cannot hold one record and
// the payload, 11011 for an unknown handle or missing buffers, and for a send
// or socket option the kernel refused the code of its errno (see
// StatusOfSystemError: 11002, 11003, 11006, 11009, 11011, 11018, else 11050).
HALVORO_ICMP_EXPORT std::uint32_t IcmpSendEcho(platform::HANDLE IcmpHandle, std::uint32_t DestinationAddress,
                                               void* RequestData, std::uint16_t RequestSize,
                                               platform::IP_OPTION_INFORMATION* RequestOptions,
                                               void* ReplyBuffer, std::uint32_t ReplySize,
                                               std::uint32_t Timeout) {
  EchoSocket* const socket = OpenHandles::Instance().Find(IcmpHandle);
  if (socket == nullptr) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  return socket->SendEcho(DestinationAddress, RequestData, RequestSize, RequestOptions, ReplyBuffer,
                          ReplySize, Timeout);
}

static_assert(std::is_same_v<decltype(&IcmpCreateFile), platform::IcmpCreateFileProc>);
static_assert(std::is_same_v<decltype(&IcmpCloseHandle), platform::IcmpCloseHandleProc>);
static_assert(std::is_same_v<decltype(&IcmpSendEcho), platform::IcmpSendEchoProc>);
