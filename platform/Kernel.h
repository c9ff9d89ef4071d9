// The pieces of the operating system's kernel interface that the rest of the
// program leans on: the calling thread's last error and a plain pause.
//
// The last error lives in a small shared library of its own so that the
// runtime-loaded ICMP helper and the program see the very same per-thread value,
// exactly as both would see the system's.
#pragma once

#include <cstdint>

namespace platform {

// The calling thread's last error code (0 when nothing has set one).
std::uint32_t GetLastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;

// Pauses the calling thread for `ms` milliseconds; 0 gives up the rest of the
// thread's time slice.
void Sleep(std::uint32_t ms) noexcept;

}  // namespace platform
