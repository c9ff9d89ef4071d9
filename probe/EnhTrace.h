// The hop worker: probes one hop of a route. In a one-shot trace, on a thread
// of its own, it sends QueryCount echo requests with the hop's TTL, pausing
// WaitPeriod after each, keeps the counts and round-trip statistics of the
// answers and the node that answered, optionally looks up that node's name,
// and sets Done as its last act. In rounds its thread only hands the hop to the
// run's rounds loop (HopRoundsLoop.h), which sends its requests, keeps the same
// figures and sets Done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "probe/EnhIcmp.h"
#include "probe/HopFlow.h"
#include "probe/ProbeKind.h"
#include "probe/ReverseNames.h"

class HopRoundsLoop;

// A worker in rounds: one request per round until `count` rounds are done
// (0: until it is told to end), each request due `WaitPeriod` after the one
// before it was due, whether or not that one still waits for its answer
// (probe/HopRoundsLoop.h, which sends them). Every request is told as it is
// sent and again when it ended, on the rounds loop's thread; a request that
// the end of the worker cuts short is told only as sent. The notifier must not
// touch the worker.
struct HopRoundOutcome {
  enum class Kind { Sent, Answered, Lost };
  Kind kind = Kind::Sent;
  std::uint64_t round = 0;  // from 1
  std::chrono::system_clock::time_point sentAt;
  double rttMs = 0;         // Answered: from the send to the kernel's receipt of the reply
  std::string address;      // Answered: who answered
  std::string message;      // Lost: why (the request's status text)
};
using HopRoundNotifier = std::function<void(const HopRoundOutcome&)>;

// The common start of a run's workers in rounds. Each waits for it before its
// first request, so that every hop's requests go out together round after
// round, and their outcomes reach the run together, instead of being spread
// over the time it took to start all the workers (some 80 ms for 255 hops),
// each outcome then waking the run on its own. Any thread.
class HopRoundsStart {
 public:
  using Clock = std::chrono::steady_clock;
  // Now: the first round of every worker is due.
  void Open() noexcept;
  // Until opened (its time) or until `ending()` holds (nothing). A waiter
  // whose `ending()` may have changed is woken by WakeWaiters.
  std::optional<Clock::time_point> Wait(const std::function<bool()>& ending);
  void WakeWaiters() noexcept;
  // How many wait now.
  int Waiters() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::optional<Clock::time_point> at_;
  int waiters_ = 0;
};

struct HopRounds {
  std::uint64_t count = 0;
  HopRoundNotifier notify;  // empty: the worker is not in rounds, it sends queryCount requests
  std::shared_ptr<HopRoundsStart> start;  // null: the first request goes out at once
  // The run's one thread for the requests of all its hops (HopRoundsLoop.h).
  // Null: the worker starts one of its own. In rounds a worker asks no names
  // (a look-up would hold up every hop): the run asks them beside.
  std::shared_ptr<HopRoundsLoop> loop;
};


class TEnhTrace : public platform::TThread {
 public:
  // Called on the worker's thread right after Done has been set, so that a
  // waiting thread can wake up. It must not touch the worker.
  using DoneNotifier = std::function<void()>;
  // Called on the worker's thread with HopIP whenever an answer came from
  // another address than the one before (so at the first answer), while the
  // worker goes on probing. It must not touch the worker.
  using AnswerNotifier = std::function<void(const std::string& hopIP)>;

  using RoundOutcome = HopRoundOutcome;
  using RoundNotifier = HopRoundNotifier;
  using Rounds = HopRounds;

  // The most queries a worker sends: Sent and Received count to 65535. A
  // larger queryCount is brought down to it.
  static constexpr std::int32_t MaxQueryCount = 65535;

  // The worker's thread is running when the constructor returns. Raises
  // platform::Exception when the thread cannot be started. The requests
  // travel on `flow`; a trace gives all its workers the same one, so that
  // routers that balance per flow send every hop's probes down one path. A
  // worker given no flow value draws one of its own. With `reverseNames`, the
  // run's workers share their reverse look-ups: an address whose name another
  // worker has asked is not asked again.
  TEnhTrace(std::string targetIP, bool resolveNames, std::uint16_t packetSize,
            std::int32_t responseTimeout, std::uint8_t hopTTL, std::int32_t waitPeriod,
            std::int32_t queryCount, DoneNotifier onDone = {}, AnswerNotifier onAnswer = {},
            HopFlow flow = {}, std::shared_ptr<TReverseNames> reverseNames = {},
            Rounds rounds = {}, ProbeKind probe = {});
  // Asks a running worker to stop, waits for its thread, then releases Echo.
  // Terminate() first lets several workers end at the same time: it ends the
  // worker's pause and its request in flight at once.
  ~TEnhTrace() override;

  bool IsDone() const noexcept { return Done.load(std::memory_order_acquire); }

  // Asks the worker to end its probing now and keep what it has: its pause
  // and its request in flight end at once, no request and no name look-up
  // follow, and Done is set as at any other end, so its results are read as
  // those of a finished worker. The request that this ends is not counted; one
  // that ended on its own meanwhile (answered or failed) is. Any thread, any
  // number of times.
  void FinishNow() noexcept;

  // One-shot: asks the worker to end after its current request, keeping what
  // it has, as FinishNow does, but without cutting a request short: a worker
  // that has not sent its first request yet still sends it (the requests
  // that every hop sends at once all go out, whatever is learned meanwhile).
  // Its pause ends at once; no name look-up follows. Any thread.
  void FinishAfterRequest() noexcept;

  // In rounds: while paused the worker sends nothing, and the rounds that
  // fall due meanwhile pass unsent (their numbers too), so that the first
  // request after ResumeRounds is of the run's current round; a request
  // already in flight ends as ever. A worker whose last round passes while
  // it is paused is done, as at any end. Any thread, any number of times.
  void PauseRounds() noexcept;
  void ResumeRounds() noexcept;
  bool RoundsPaused() const noexcept { return roundsPaused_.load(std::memory_order_acquire); }

  // Written last by the worker (release), polled by the creator (acquire).
  std::atomic<bool> Done{false};
  bool Ready = false;
  std::int32_t LastError = 0;
  std::string ErrorText;
  const bool ResolveNames;
  const std::string TargetIP;
  const std::uint16_t PacketSize;
  const std::int32_t ResponseTimeout;
  const std::uint8_t HopTTL;
  const std::int32_t WaitPeriod;
  const std::int32_t QueryCount;
  const HopFlow Flow;  // its value never 0
  const ProbeKind Probe;  // what its requests are (echo requests by default)
  std::uint16_t Sent = 0;
  std::uint16_t Received = 0;
  std::uint16_t Lost = 0;
  std::uint32_t MinTime = 0;
  std::uint32_t MaxTime = 0;
  std::uint32_t TotalTime = 0;
  std::uint32_t AvgTime = 0;
  std::string HopIP;
  IpAddress HopAddress;  // empty until a reply came
  std::string HopName;
  std::string HopMessage;
  // The status of the last answer's reply record: for a port probe's
  // destination, IP_PORT_OPEN or IP_PORT_CLOSED say how it answered.
  std::uint32_t HopStatus = 0;
  // Every address that answered, in the order first heard, each with the
  // figures of its own answers (its times wrap and divide as the hop's do).
  // A hop behind a router that balances its queries over several paths has
  // more than one. At most MaxResponders are kept: answers from any further
  // address count in the hop's figures above only. With ResolveNames each
  // gets its name at the end, as HopName (the same look-up for HopIP).
  struct Responder {
    IpAddress Address;
    std::string IP;
    std::string Name;
    std::uint16_t Received = 0;
    std::uint32_t MinTime = 0, MaxTime = 0, TotalTime = 0, AvgTime = 0;
  };
  static constexpr std::size_t MaxResponders = 16;
  std::vector<Responder> Responders;
  // The hop could not be probed for a reason of this machine: its echo client
  // could not be created, its destination not taken, or a failure was raised
  // during its run. FailureText then says why, as the hop's report shows it:
  // ErrorText, and for an echo client that got no handle the helper's reason
  // after it, e.g. "Unable to get ping handle (没有资源)".
  bool LocalFailure = false;
  std::string FailureText;
  std::unique_ptr<TEnhICMP> Echo;

 protected:
  void Execute() override;
  void TerminateRequested() noexcept override;

 private:
  void RunBody();
  // Creates Echo; false with the failure recorded.
  bool CreateEcho();
  void ResolveTarget();
  // In rounds: the destination found, the common start waited for, the hop
  // handed to the loop. True once the loop has it (it then sets Done).
  bool HandRoundsToLoop();
  // The failure that was raised during the run, as the hop's local failure.
  void TakeFailure(std::exception_ptr failure) noexcept;
  // How one request ended, as ProbeHop counted it.
  enum class ProbeEnd { NotCounted, Lost, Answered };
  ProbeEnd ProbeHop();
  // How one request ended, whoever sent it: its code and text (0 and empty
  // for an answer), and for an answer who gave it after how many whole
  // milliseconds.
  struct ProbeResult {
    std::int32_t error = 0;
    std::string text;
    IpAddress address;
    std::uint32_t timeMs = 0;
    std::uint32_t status = 0;  // of the answer's reply record
  };
  // The rounds loop sends and takes a round's requests; it begins each (told
  // as sent), counts how it ended as ProbeHop counts a request, tells that,
  // and ends the worker when its rounds are over.
  friend class HopRoundsLoop;
  struct ProbeBefore {
    std::int32_t error = 0;
    std::string text;
  };
  ProbeBefore BeforeProbe() const { return {LastError, ErrorText}; }
  ProbeEnd CountProbe(ProbeBefore before);
  ProbeEnd Count(const ProbeResult& result);
  RoundOutcome BeginRound(std::uint64_t round);
  // The flow value of round `round`'s request.
  std::uint32_t RoundFlow(std::uint64_t round) const;
  bool EndRound(RoundOutcome& outcome, ProbeEnd end, double rttMs);
  // The loop's last touch of the worker (with the failure its rounds met, if
  // any): Done, and the destructor may go on.
  void LoopReleased(std::exception_ptr failure) noexcept;
  void Tell(const RoundOutcome& outcome) noexcept;
  void TakeEchoError();
  void CountResponder(const IpAddress& answered, std::uint32_t time);
  void LookUpHopName();
  std::string NameOf(const IpAddress& address, const std::string& text) const;
  static std::string AskName(const IpAddress& address, const std::string& text);
  void Finish() noexcept;
  // The terminate request or FinishNow: the run body stops at its next check.
  bool Ending() const noexcept { return Terminated() || finishRequested_.load(std::memory_order_acquire); }
  // Pauses for `ms` milliseconds, or until the worker is ending.
  void PauseUnlessEnding(std::uint32_t ms) noexcept;
  void CancelEchoRequests() noexcept;

  DoneNotifier onDone_;
  AnswerNotifier onAnswer_;
  std::shared_ptr<TReverseNames> reverseNames_;
  Rounds rounds_;
  // In rounds, from the hand-over to the loop until the loop lets go: the
  // loop writes the results, and the destructor waits for it.
  bool handedToLoop_ = false;  // the worker's thread's own
  std::mutex loopMutex_;
  std::condition_variable loopReleased_;
  bool heldByLoop_ = false;  // guarded by loopMutex_
  // Guards the hand-over of Echo from the worker's thread that creates it to a
  // terminate request from another thread, which cancels its requests.
  std::mutex echoMutex_;
  std::atomic<bool> finishRequested_{false};
  std::atomic<bool> roundsPaused_{false};
  std::atomic<bool> finishAfterRequest_{false};
  bool FinishingAfterRequest() const noexcept { return finishAfterRequest_.load(std::memory_order_acquire); }
  // With pauseMutex_: ends a pause once the worker is ending.
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
};
