/*
 * Reads the open-file limits and writes them back only to raise the soft one.
 */
#include "platform/OpenFiles.h"

#include <algorithm>

namespace platform {

void RaiseOpenFileLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // A hard limit of 4096 gives 4096; 1048576 or no limit gives 65536.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kOpenFilesWanted : std::min(limit.rlim_max, kOpenFilesWanted);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace platform
