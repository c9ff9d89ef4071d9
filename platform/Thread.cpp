#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/Exception.h"

namespace platform {

TThread::TThread() {
  try {
    thread_ = std::thread(&TThread::ThreadMain, this);
  } catch (const std::system_error& e) {
    throw Exception(e.code().message());
  }
}

TThread::~TThread() { TerminateAndWait(); }

void TThread::ThreadMain() {
  {
    std::unique_lock lock(mutex_);
    tid_ = static_cast<int>(::gettid());
    wake_.notify_all();
    wake_.wait(lock, [this] { return resumed_ || abandoned_; });
    if (!resumed_) {
      finished_.store(true, std::memory_order_release);
      return;
    }
  }
  try {
    Execute();
  } catch (...) {
    // A run body that lets an exception out has nobody to report it to; the
    // thread still ends in order.
  }
  finished_.store(true, std::memory_order_release);
}

int TThread::ThreadId() const noexcept {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return tid_ != 0; });
  return tid_;
}

void TThread::SetPriorityBelowNormal() noexcept {
  const int tid = ThreadId();
  // getpriority may legitimately return -1, so errno tells a failure apart.
  errno = 0;
  const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (processNice == -1 && errno != 0) return;
  // Raising the nice value needs no privilege; should the system refuse all
  // the same, the thread simply runs at the process's priority.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), processNice + 1);
}

void TThread::Resume() {
  std::lock_guard lock(mutex_);
  resumed_ = true;
  wake_.notify_all();
}

void TThread::Terminate() noexcept {
  {
    // Under the lock, so that a Pause that has just found the flag unset is
    // already waiting when the wake comes.
    std::lock_guard lock(mutex_);
    terminated_.store(true, std::memory_order_release);
  }
  terminateWake_.notify_all();
  TerminateRequested();
}

void TThread::Pause(std::uint32_t ms) noexcept {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock lock(mutex_);
  terminateWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TThread::TerminateAndWait() noexcept {
  Terminate();
  std::lock_guard joinLock(joinMutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Asked from the run body itself: it cannot wait for its own end. (The
    // thread object is never destroyed from its own thread.)
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!resumed_) {
      abandoned_ = true;
      wake_.notify_all();
    }
  }
  thread_.join();
}

void TThread::WaitForEnd() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!resumed_) return;
  }
  std::lock_guard joinLock(joinMutex_);
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

bool TThread::Finished() const noexcept { return finished_.load(std::memory_order_acquire); }

}  // namespace platform
