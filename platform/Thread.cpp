#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/Exception.h"

namespace platform {

TThread::TThread() {
  pthread_attr_t attr;
  // The system's defaults for a thread, its stack size among them.
  int error = pthread_getattr_default_np(&attr);
  if (error != 0) throw Exception(std::generic_category().message(error));
  std::size_t defaultBytes = 0;
  (void)pthread_attr_getstacksize(&attr, &defaultBytes);
  ThreadStacks& stacks = ThreadStacks::Shared();
  // A shared stack when one is free and the default asks no larger one.
  if (defaultBytes <= stacks.StackBytes()) stack_ = stacks.Take();
  if (stack_ && pthread_attr_setstack(&attr, stack_->base, stack_->size) != 0) {
    stacks.Give(*stack_);
    stack_.reset();
  }
  error = pthread_create(&thread_, &attr, &TThread::Start, this);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    if (stack_) stacks.Give(*stack_);
    throw Exception(std::generic_category().message(error));
  }
  joinable_ = true;
}

void* TThread::Start(void* self) {
  static_cast<TThread*>(self)->ThreadMain();
  return nullptr;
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
  if (!joinable_) return;
  if (pthread_equal(thread_, pthread_self())) {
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
  pthread_join(thread_, nullptr);
  joinable_ = false;
  if (stack_) {
    ThreadStacks::Shared().Give(*stack_);
    stack_.reset();
  }
}

void TThread::WaitForEnd() noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!resumed_) return;
  }
  std::lock_guard joinLock(joinMutex_);
  if (!joinable_ || pthread_equal(thread_, pthread_self())) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
  if (stack_) {
    ThreadStacks::Shared().Give(*stack_);
    stack_.reset();
  }
}

bool TThread::Finished() const noexcept { return finished_.load(std::memory_order_acquire); }

}  // namespace platform
