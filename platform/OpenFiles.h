// The process's limit of open files. Every hop of a trace holds an ICMP
// socket and a wake-up descriptor while it is probed, so a trace of 255 hops
// needs more than some systems' soft limit allows.
#pragma once

#include <sys/resource.h>

namespace platform {

// The soft limit of open files this raises to at most (where the hard limit
// is higher): far more than 255 hops need.
inline constexpr rlim_t kOpenFilesWanted = 65536;

// Raises the soft limit of open files toward the hard limit (up to
// kOpenFilesWanted); never lowers it. A refusal leaves it as it was.
void RaiseOpenFileLimit() noexcept;

}  // namespace platform
