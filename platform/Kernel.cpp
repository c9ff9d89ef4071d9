// The calling thread's last error and a plain pause.
#include "platform/Kernel.h"

#include <cerrno>
#include <ctime>
#include <thread>

namespace platform {

namespace {
thread_local std::uint32_t lastError = 0;
}  // namespace

std::uint32_t GetLastError() noexcept { return lastError; }

void SetLastError(std::uint32_t code) noexcept { lastError = code; }

void Sleep(std::uint32_t ms) noexcept {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts nanosleep short; carry on with what is left of the pause.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
