// A thread object: created suspended, run by Resume, asked to stop by a
// terminate request that its run body polls, and waited for on destruction.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  // Asks the run body to stop at its next check; ends a Pause at once and
  // calls TerminateRequested (on the calling thread).
  void Terminate() noexcept;
  // Sets the terminate request and waits for the thread to end. Idempotent.
  void TerminateAndWait() noexcept;
  // Waits for a resumed thread's run body to return, without the terminate
  // request, and lets its thread go: a run body that has handed its work on
  // (and so will end at once) gives back its stack now instead of at its
  // object's destruction. Returns at once for a thread never resumed, one
  // already waited for, or when called from the thread itself.
  void WaitForEnd() noexcept;
  // True once the run body has returned.
  bool Finished() const noexcept;
  // The thread's id (as gettid gives it); waits until the new thread knows it.
  int ThreadId() const noexcept;

 protected:
  virtual void Execute() = 0;
  bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
  // Pauses the run body for `ms` milliseconds, or until the terminate request
  // (at once when it is set already); 0 gives up the rest of the time slice.
  void Pause(std::uint32_t ms) noexcept;
  // Called by every Terminate, on the thread that calls it, after the request
  // is set: a run body's wait that the flag cannot end can be ended here. Not
  // called once the derived object is being destroyed past its own destructor.
  virtual void TerminateRequested() noexcept {}

 private:
  void ThreadMain();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  std::condition_variable terminateWake_;  // with mutex_: ends a Pause
  bool resumed_ = false;  // guarded by mutex_
  bool abandoned_ = false;  // guarded by mutex_: destroyed without ever running
  int tid_ = 0;             // guarded by mutex_: the thread's id once it is known
  std::mutex joinMutex_;    // one waiter at a time joins thread_
  std::thread thread_;
};

}  // namespace platform
