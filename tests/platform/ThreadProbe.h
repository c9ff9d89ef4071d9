// Looks at threads of this process from outside: their nice value, whether they
// sit in a wait, and a way to make the creation of new threads fail.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace testprobe {

// The nice value of a thread of this process, from /proc (field 19 of stat).
inline int NiceOfThread(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields follow the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 1000;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 19 && fields >> field; ++number) {
    if (number == 19) return std::stoi(field);
  }
  return 1000;
}

// True while the thread is blocked in a wait of its own: a sleep, or a wait on
// a futex (the worker's pause, which a terminate request ends, is one).
inline bool IsWaiting(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep || number == SYS_futex;
}

// While it lives, new threads ask for a stack that cannot be mapped, so their
// creation fails with EAGAIN.
class ThreadStartFailure {
 public:
  ThreadStartFailure() {
    if (pthread_getattr_default_np(&saved_) != 0) return;
    pthread_attr_t huge;
    if (pthread_attr_init(&huge) != 0) return;
    if (pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 &&
        pthread_setattr_default_np(&huge) == 0) {
      armed_ = true;
    }
    pthread_attr_destroy(&huge);
  }
  ~ThreadStartFailure() {
    if (armed_) pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  ThreadStartFailure(const ThreadStartFailure&) = delete;
  ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;

  bool Armed() const { return armed_; }
  static std::string SystemMessage() { return std::generic_category().message(EAGAIN); }

 private:
  pthread_attr_t saved_{};
  bool armed_ = false;
};

}  // namespace testprobe
