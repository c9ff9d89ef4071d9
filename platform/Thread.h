// A thread object: created suspended, run by Resume, asked to stop by a
// terminate request that its run body polls, and waited for on destruction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class TThread {
 public:
  // Creates the thread in the suspended state. Raises platform::Exception with
  // the system's message when the thread cannot be started.
  TThread();
  // Sets the terminate request and waits, without a time limit, for a thread
  // that has not ended. A derived class whose run body uses its own members
  // must call TerminateAndWait() in its own destructor first.
  virtual ~TThread();

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Sets the thread one step below normal priority (its nice value one above
  // the process's). A refusal is ignored.
  void SetPriorityBelowNormal() noexcept;
  // Releases the thread from suspension; the run body starts.
  void Resume();
  // Asks the run body to stop at its next check.
  void Terminate() noexcept;
  // Sets the terminate request and waits for the thread to end. Idempotent.
  void TerminateAndWait() noexcept;
  // True once the run body has returned.
  bool Finished() const noexcept;
  // The thread's id (as gettid gives it); waits until the new thread knows it.
  int ThreadId() const noexcept;

 protected:
  virtual void Execute() = 0;
  bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }

 private:
  void ThreadMain();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool resumed_ = false;  // guarded by mutex_
  bool abandoned_ = false;  // guarded by mutex_: destroyed without ever running
  int tid_ = 0;             // guarded by mutex_: the thread's id once it is known
  std::mutex joinMutex_;    // one waiter at a time joins thread_
  std::thread thread_;
};

}  // namespace platform
