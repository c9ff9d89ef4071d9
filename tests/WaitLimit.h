// How long a test waits for a state it needs (a line, a window shown, a thread
// asleep, an answer) before it takes the wait for a hang. A correct program
// reaches such a state in far less, even under the sanitizers on a loaded
// two-core machine; the bound only keeps a real hang from running on forever.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

inline constexpr int kLimitSeconds = 60;
inline constexpr int kLimitMs = kLimitSeconds * 1000;
inline constexpr std::chrono::seconds kLimit{kLimitSeconds};

// The one wait for something other threads bring about: true once the
// condition holds, false when it still does not after the limit.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + kLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testwait
