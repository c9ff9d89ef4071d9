// One thread that serves the requests of every hop of a run in rounds. A hop
// worker in rounds sends a request, waits for its answer or timeout, pauses
// and sends the next: one wake-up of its own thread per request, and at 255
// hops and ten rounds a second those wake-ups are most of what the run costs.
// Handed to the loop, a worker's requests are sent and their answers taken
// here instead, with those of every other hop: the hops' requests go out
// together and their timeouts end together, so one wake-up serves a whole
// round of requests. The worker's thread waits, without waking, until its
// rounds are over; everything else about the worker stays as it is (its
// outcomes, its counts, how it is ended, its Done).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

class TEnhTrace;

class HopRoundsLoop : public platform::TThread {
 public:
  using Clock = std::chrono::steady_clock;

  // The loop with its thread running, or null when the system gives none of
  // what it needs (the workers then probe on their own threads).
  static std::shared_ptr<HopRoundsLoop> Start();
  ~HopRoundsLoop() override;

  // On the worker's thread: serves its rounds, the first due at `firstDue`,
  // until they are done or the worker is ending, and returns then. The worker
  // has its echo client, which can split its requests, resolved.
  void Serve(TEnhTrace& worker, Clock::time_point firstDue);

  // Any thread: a worker served here has begun to end (FinishNow, Terminate):
  // the loop ends its rounds at once.
  void WorkerEnding() noexcept;
  // Any thread: a paused worker served here is resumed (TEnhTrace::ResumeRounds).
  void WorkerResumed() noexcept;

  struct Hop;

 protected:
  void Execute() override;
  void TerminateRequested() noexcept override;

 private:
  HopRoundsLoop(int wakeFd, int pollFd);
  void Wake() noexcept;
  void Run();
  void TakeArrivals();
  void WaitForWork();
  int Wait(struct epoll_event* events, int room, const struct timespec* left);
  void SendRequest(Hop& hop);
  void PassRound(Hop& hop);
  void TakeAnswer(Hop& hop, bool timedOut);
  void Watch(Hop& hop) noexcept;
  void ReleaseOver();
  void Release(Hop& hop) noexcept;
  void ReleaseAll(std::exception_ptr failure) noexcept;

  int wakeFd_;
  int pollFd_;
  bool millisecondsOnly_ = false;  // the kernel has no epoll_pwait2
  std::mutex mutex_;
  std::vector<Hop*> arrived_;  // guarded by mutex_: handed over, not yet taken
  bool broken_ = false;        // guarded by mutex_: the loop failed, it takes no hop
  std::vector<Hop*> hops_;     // the loop thread's own: the hops it serves
};
