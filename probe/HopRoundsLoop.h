// The one thread that serves the requests of every hop of a run in rounds.
// Each hop's next request goes when it is due, a pause after the one before
// was due, whether or not earlier ones still wait for their answers; each
// request ends on its own answer or its own timeout. The requests of every hop
// of a family go out through one prober of the helper (probe/EchoProber.h):
// one socket, each request with its hop's TTL and a sequence number of its own,
// by which its answer is known, with the time the kernel stamped on the answer.
// A worker hands its hop over once it knows its destination and its first
// request is due; its thread then ends, and the loop sets the worker's Done
// when the hop's rounds are over (its count done, or the worker ending).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Thread.h"
#include "probe/EchoProber.h"
#include "probe/IpAddress.h"

class TEnhTrace;

class HopRoundsLoop : public platform::TThread {
 public:
  using Clock = std::chrono::steady_clock;

  // The most requests of one hop in flight: a pause after the first, the
  // next goes while the first may wait up to its timeout, so a hop needs
  // timeout / pause + 1 (rounded up); 256 at most, so that the requests of 255
  // hops never need more sequence numbers than there are. With no pause, one:
  // each request goes when the one before has ended.
  static constexpr std::size_t kMaxInFlight = 256;
  static std::size_t InFlightBound(Clock::duration timeout, Clock::duration period);

  // The loop with its thread running, or null when the system gives none of
  // what it needs.
  static std::shared_ptr<HopRoundsLoop> Start();
  ~HopRoundsLoop() override;

  // On the worker's thread: takes over the worker's rounds to `destination`,
  // the first due at `firstDue`, and returns at once: true, the loop now
  // serves them and ends the worker (Done) when they are over; false with
  // `failure` when no prober of the destination's family can be had.
  bool Serve(TEnhTrace& worker, const IpAddress& destination, Clock::time_point firstDue,
             EchoProber::Failure& failure);

  // Any thread: a worker served here has begun to end (FinishNow, Terminate):
  // the loop ends its rounds at once.
  void WorkerEnding() noexcept;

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
  void TakeAnswers(EchoProber& prober);
  void ServeHop(Hop& hop, Clock::time_point now);
  void SendRequest(Hop& hop, Clock::time_point now);
  void Forget(Hop& hop) noexcept;
  void ReleaseOver();
  void ReleaseAll(std::exception_ptr failure) noexcept;
  std::uint16_t FreeSequence(int family);

  int wakeFd_;
  int pollFd_;
  bool millisecondsOnly_ = false;  // the kernel has no epoll_pwait2
  std::mutex mutex_;
  // Guarded by mutex_: one prober per family, opened by the first hop of it.
  std::unique_ptr<EchoProber> probers_[2];
  // Guarded by mutex_: handed over, not yet taken. Room for a run's hops is
  // made beforehand: a worker's thread that allocates nothing has no memory
  // pool of its own to leave behind.
  struct Arrival {
    TEnhTrace* worker;
    EchoProber* prober;
    IpAddress destination;
    Clock::time_point due;
  };
  std::vector<Arrival> arrived_;
  std::vector<Arrival> taking_;  // the loop thread's own: those being taken
  bool broken_ = false;        // guarded by mutex_: the loop failed, it takes no hop
  // The loop thread's own: the hops it serves, and per family which hop's
  // request each sequence number in flight is.
  std::vector<Hop*> hops_;
  std::unordered_map<std::uint16_t, Hop*> owners_[2];
  std::uint16_t nextSequence_[2] = {0, 0};
};
