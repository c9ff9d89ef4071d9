#include "probe/HopRoundsLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <optional>
#include <random>

#include "platform/IcmpApi.h"
#include "probe/EnhTrace.h"
#include "probe/RoundSchedule.h"

namespace {

using Clock = HopRoundsLoop::Clock;

// How late the loop may wake for a deadline or a due time, so that the
// requests that end or are due within it are served by the same wake-up:
// a round's requests, sent one after the other, time out together.
constexpr Clock::duration kGather = std::chrono::milliseconds(1);

// How often a paused worker without a pause between its rounds is looked at.
constexpr Clock::duration kPausedLook = std::chrono::milliseconds(100);

// The epoll marks: the loop's own wake descriptor, and each family's prober.
constexpr std::uint64_t kWakeMark = 0;
constexpr std::uint64_t kProberMark = 1;  // + the family's index

int IndexOf(int family) { return family == AF_INET6 ? 1 : 0; }

timespec Left(Clock::time_point until, Clock::time_point now) {
  const auto left = std::max(Clock::duration::zero(), until - now);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

// A worker's hop as the loop serves it; the loop's own from the hand-over
// until it lets the worker go.
struct HopRoundsLoop::Hop {
  Hop(TEnhTrace& worker, EchoProber& prober, const IpAddress& destination, Clock::time_point due)
      : worker(worker),
        prober(prober),
        destination(destination),
        due(due),
        period(std::chrono::milliseconds(std::max(worker.WaitPeriod, 0))),
        timeout(std::chrono::milliseconds(std::max(worker.ResponseTimeout, 0))),
        bound(InFlightBound(timeout, period)),
        count(worker.rounds_.count) {}

  // A request sent and not yet ended, oldest first.
  struct Request {
    std::uint16_t sequence = 0;
    std::int64_t sentNs = 0;
    Clock::time_point deadline;
    TEnhTrace::RoundOutcome outcome;
  };

  TEnhTrace& worker;
  EchoProber& prober;
  const IpAddress destination;
  Clock::time_point due;  // of the next request
  const Clock::duration period;
  const Clock::duration timeout;
  const std::size_t bound;
  const std::uint64_t count;  // rounds to do, 0: until the worker ends
  std::uint64_t round = 0;    // the last one begun
  std::vector<Request> inFlight;  // at most `bound`, oldest first
  bool over = false;  // its rounds are done, or the worker is ending
  std::exception_ptr failure;

  bool MaySend() const { return (count == 0 || round < count) && inFlight.size() < bound; }
};

std::size_t HopRoundsLoop::InFlightBound(Clock::duration timeout, Clock::duration period) {
  if (period <= Clock::duration::zero()) return 1;
  const auto periods = (timeout + period - Clock::duration(1)) / period;  // rounded up
  return static_cast<std::size_t>(std::min<std::int64_t>(periods + 1, static_cast<std::int64_t>(kMaxInFlight)));
}

// epoll_pwait2 waits to the nanosecond; a kernel older than 5.11 has only
// epoll_wait, whose milliseconds are rounded up so as never to wake early.
int HopRoundsLoop::Wait(epoll_event* events, int room, const timespec* left) {
  if (!millisecondsOnly_) {
    const int ready = epoll_pwait2(pollFd_, events, room, left, nullptr);
    if (ready >= 0 || errno != ENOSYS) return ready;
    millisecondsOnly_ = true;
  }
  int ms = -1;
  if (left != nullptr) {
    const long long whole = static_cast<long long>(left->tv_sec) * 1000 + (left->tv_nsec + 999999) / 1000000;
    ms = static_cast<int>(std::min<long long>(whole, std::numeric_limits<int>::max()));
  }
  return epoll_wait(pollFd_, events, room, ms);
}

std::shared_ptr<HopRoundsLoop> HopRoundsLoop::Start() {
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return nullptr;
  const int pollFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeMark;
  if (pollFd < 0 || epoll_ctl(pollFd, EPOLL_CTL_ADD, wakeFd, &wake) != 0) {
    if (pollFd >= 0) close(pollFd);
    close(wakeFd);
    return nullptr;
  }
  std::shared_ptr<HopRoundsLoop> loop;
  try {
    loop.reset(new HopRoundsLoop(wakeFd, pollFd));
  } catch (...) {
    close(pollFd);
    close(wakeFd);
    return nullptr;
  }
  loop->SetPriorityBelowNormal();
  loop->Resume();
  return loop;
}

HopRoundsLoop::HopRoundsLoop(int wakeFd, int pollFd) : wakeFd_(wakeFd), pollFd_(pollFd) {
  arrived_.reserve(256);  // the most hops of a run
  hops_.reserve(256);
  // A fresh start, so that a late answer to an earlier run's request is not
  // taken for one of this run's.
  std::random_device random;
  for (std::uint16_t& next : nextSequence_) next = static_cast<std::uint16_t>(random());
}

HopRoundsLoop::~HopRoundsLoop() {
  TerminateAndWait();
  for (auto& prober : probers_) prober.reset();
  close(pollFd_);
  close(wakeFd_);
}

bool HopRoundsLoop::Serve(TEnhTrace& worker, const IpAddress& destination, Clock::time_point firstDue,
                          EchoProber::Failure& failure) {
  const int family = destination.Family() == AF_INET6 ? AF_INET6 : AF_INET;
  {
    std::lock_guard lock(mutex_);
    if (broken_) {
      failure = {"Unable to get ping handle", platform::IP_GENERAL_FAILURE};
      return false;
    }
    std::unique_ptr<EchoProber>& prober = probers_[IndexOf(family)];
    if (!prober) {
      // Every hop of a run probes alike: the first one's kind is the prober's.
      std::unique_ptr<EchoProber> opened =
          EchoProber::Open(family, failure, worker.Probe, static_cast<std::uint32_t>(std::max(worker.ResponseTimeout, 0)));
      if (!opened) return false;
      epoll_event ready{};
      ready.events = EPOLLIN;
      ready.data.u64 = kProberMark + static_cast<std::uint64_t>(IndexOf(family));
      if (epoll_ctl(pollFd_, EPOLL_CTL_ADD, opened->Descriptor(), &ready) != 0) {
        failure = {"Unable to get ping handle", platform::IP_NO_RESOURCES};
        return false;
      }
      prober = std::move(opened);
    }
    arrived_.push_back({&worker, prober.get(), destination, firstDue});
  }
  Wake();
  return true;
}

void HopRoundsLoop::WorkerEnding() noexcept { Wake(); }

void HopRoundsLoop::WorkerResumed() noexcept { Wake(); }

void HopRoundsLoop::TerminateRequested() noexcept { Wake(); }

void HopRoundsLoop::Wake() noexcept {
  const std::uint64_t one = 1;
  // A full counter is a wake already pending.
  (void)!write(wakeFd_, &one, sizeof one);
}

void HopRoundsLoop::Execute() {
  try {
    Run();
    ReleaseAll(nullptr);
  } catch (...) {
    // Only exhausted memory gets here: each worker still served ends with
    // the failure as its own.
    ReleaseAll(std::current_exception());
  }
}

// Each turn: one wait for the earliest deadline or due time, taking the
// answers that come meanwhile; then, hop by hop, the end of a worker that is
// ending, the requests whose time is out, and the requests due.
void HopRoundsLoop::Run() {
  while (!Terminated()) {
    TakeArrivals();
    WaitForWork();
    const Clock::time_point now = Clock::now();
    for (Hop* hop : hops_) ServeHop(*hop, now);
    ReleaseOver();
  }
}

void HopRoundsLoop::TakeArrivals() {
  std::vector<Arrival>& arrived = taking_;
  {
    std::lock_guard lock(mutex_);
    if (arrived_.empty()) return;
    arrived.swap(arrived_);
    arrived_.reserve(arrived.capacity());
  }
  for (const Arrival& arrival : arrived) {
    // A worker's thread ends once it has handed its hop over: its stack goes
    // now (255 parked stacks are some 4 MiB), not at the end of the run.
    arrival.worker->WaitForEnd();
    auto hop = std::make_unique<Hop>(*arrival.worker, *arrival.prober, arrival.destination, arrival.due);
    hops_.push_back(hop.get());
    hop.release();
  }
  arrived.clear();
}

// Waits for the earliest deadline or due time, or for a wake (new hops, an
// ending worker, the loop's own end), taking every answer that comes.
void HopRoundsLoop::WaitForWork() {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> until;
  auto consider = [&until](Clock::time_point at) {
    if (!until || at < *until) until = at;
  };
  for (const Hop* hop : hops_) {
    if (hop->over) continue;
    if (!hop->inFlight.empty()) consider(hop->inFlight.front().deadline);
    if (hop->MaySend()) consider(hop->due);
  }
  if (until) {
    // As late as the last of what falls within the gathering after it.
    const Clock::time_point first = *until;
    for (const Hop* hop : hops_) {
      if (hop->over) continue;
      auto later = [&](Clock::time_point at) {
        if (at > *until && at <= first + kGather) until = at;
      };
      if (!hop->inFlight.empty()) later(hop->inFlight.front().deadline);
      if (hop->MaySend()) later(hop->due);
    }
  }
  epoll_event events[8];
  const timespec left = until ? Left(*until, now) : timespec{};
  const int ready = Wait(events, 8, until ? &left : nullptr);
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.u64 == kWakeMark) {
      std::uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
      continue;
    }
    const auto index = static_cast<std::size_t>(events[i].data.u64 - kProberMark);
    EchoProber* prober = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (index < 2) prober = probers_[index].get();
    }
    if (prober != nullptr) TakeAnswers(*prober);
  }
}

// Every answer that came: each one ends its own request, known by its
// sequence number and destination, if it came after that request went out
// and within its timeout (by the kernel's times of both). Any other is not
// the answer of a request in flight: a late one, a duplicate, one that a
// stranger made up.
void HopRoundsLoop::TakeAnswers(EchoProber& prober) {
  auto& owners = owners_[IndexOf(prober.Family())];
  for (;;) {
    EchoProber::Answer answer;
    std::uint32_t error = 0;
    if (prober.Take(answer, error) != EchoProber::Taken::Answer) return;
    const auto owner = owners.find(answer.sequence);
    if (owner == owners.end()) continue;
    Hop& hop = *owner->second;
    if (hop.over || hop.worker.Ending() || !(answer.destination == hop.destination)) continue;
    const auto request = std::find_if(hop.inFlight.begin(), hop.inFlight.end(),
                                      [&](const Hop::Request& r) { return r.sequence == answer.sequence; });
    if (request == hop.inFlight.end()) continue;
    const std::int64_t rttNs = answer.receivedNs - request->sentNs;
    if (rttNs < 0 || rttNs > std::chrono::duration_cast<std::chrono::nanoseconds>(hop.timeout).count()) continue;
    TEnhTrace::RoundOutcome outcome = std::move(request->outcome);
    hop.inFlight.erase(request);
    owners.erase(owner);
    try {
      TEnhTrace::ProbeResult result;
      result.address = answer.replier;
      result.status = answer.status;
      result.timeMs = static_cast<std::uint32_t>(rttNs / 1000000);
      hop.worker.EndRound(outcome, hop.worker.Count(result), static_cast<double>(rttNs) / 1e6);
    } catch (...) {
      hop.failure = std::current_exception();
      Forget(hop);
    }
  }
}

// A paused worker's due round: counted, not sent. Without a pause between
// rounds nothing is due until it is resumed (a resume wakes the loop); it is
// looked at again a while later all the same.
void HopRoundsLoop::PassRound(Hop& hop, Clock::time_point now) {
  if (hop.period <= Clock::duration::zero()) {
    hop.due = now + kPausedLook;
    return;
  }
  ++hop.round;
  hop.due += hop.period;
}

void HopRoundsLoop::ServeHop(Hop& hop, Clock::time_point now) {
  if (hop.over) return;
  if (hop.worker.Ending()) {
    // Its requests in flight stay told as sent.
    Forget(hop);
    return;
  }
  try {
    // Whatever its answers did not end by now is lost.
    while (!hop.inFlight.empty() && hop.inFlight.front().deadline <= now) {
      Hop::Request request = std::move(hop.inFlight.front());
      hop.inFlight.erase(hop.inFlight.begin());
      owners_[IndexOf(hop.prober.Family())].erase(request.sequence);
      TEnhTrace::ProbeResult result;
      result.error = static_cast<std::int32_t>(platform::IP_REQ_TIMED_OUT);
      result.text = TEnhICMP::EchoStatusText(platform::IP_REQ_TIMED_OUT);
      hop.worker.EndRound(request.outcome, hop.worker.Count(result), 0);
    }
    // One request a turn: a schedule that fell behind moves on (NextDue)
    // rather than sending what it missed, and a request that fails at once
    // with no pause to wait lets the other hops have their turn.
    // Resumed without a pause between rounds: due at once.
    if (hop.period <= Clock::duration::zero() && hop.due > now && !hop.worker.RoundsPaused()) hop.due = now;
    // A paused worker's due round passes unsent.
    if (!hop.worker.Ending() && hop.MaySend() && hop.due <= now) {
      if (hop.worker.RoundsPaused())
        PassRound(hop, now);
      else
        SendRequest(hop, now);
    }
    if (hop.count != 0 && hop.round >= hop.count && hop.inFlight.empty()) hop.over = true;
  } catch (...) {
    hop.failure = std::current_exception();
    Forget(hop);
  }
}

void HopRoundsLoop::SendRequest(Hop& hop, Clock::time_point now) {
  TEnhTrace& worker = hop.worker;
  Hop::Request request;
  request.outcome = worker.BeginRound(++hop.round);
  hop.due = rounds_schedule::NextDue(hop.due, hop.period, now);
  const int family = hop.prober.Family();
  request.sequence = FreeSequence(family);
  std::uint32_t error = 0;
  if (hop.prober.Send(hop.destination, worker.PacketSize, worker.HopTTL, worker.RoundFlow(hop.round),
                      request.sequence, request.sentNs, error)) {
    request.deadline = Clock::now() + hop.timeout;
    owners_[IndexOf(family)][request.sequence] = &hop;
    hop.inFlight.push_back(std::move(request));
    return;
  }
  // Refused at once (no route, no buffer): a request that ended.
  TEnhTrace::ProbeResult result;
  result.error = static_cast<std::int32_t>(error);
  result.text = TEnhICMP::EchoStatusText(error);
  worker.EndRound(request.outcome, worker.Count(result), 0);
}

// The next sequence number of the family that no request in flight has.
std::uint16_t HopRoundsLoop::FreeSequence(int family) {
  const int index = IndexOf(family);
  const auto& owners = owners_[index];
  std::uint16_t& next = nextSequence_[index];
  // 255 hops of kMaxInFlight leave some free; more hops than a run has could
  // take them all, and then one is shared rather than waited for.
  for (int tries = 0; tries < 0x10000 && owners.count(next) != 0; ++tries) ++next;
  return next++;
}

// The hop's rounds are over; its requests in flight are no longer waited for.
void HopRoundsLoop::Forget(Hop& hop) noexcept {
  auto& owners = owners_[IndexOf(hop.prober.Family())];
  for (const Hop::Request& request : hop.inFlight) owners.erase(request.sequence);
  hop.inFlight.clear();
  hop.over = true;
}

void HopRoundsLoop::ReleaseOver() {
  const auto over = std::stable_partition(hops_.begin(), hops_.end(), [](const Hop* hop) { return !hop->over; });
  std::vector<Hop*> done(over, hops_.end());
  hops_.erase(over, hops_.end());
  for (Hop* hop : done) {
    std::unique_ptr<Hop> owned(hop);
    // The last touch of the worker: it may be gone once told.
    hop->worker.LoopReleased(hop->failure);
  }
}

void HopRoundsLoop::ReleaseAll(std::exception_ptr failure) noexcept {
  std::vector<Arrival> arrived;
  {
    std::lock_guard lock(mutex_);
    broken_ = true;
    arrived.swap(arrived_);
  }
  for (const Arrival& arrival : arrived) {
    arrival.worker->WaitForEnd();
    arrival.worker->LoopReleased(failure);
  }
  for (Hop* hop : hops_) {
    std::unique_ptr<Hop> owned(hop);
    Forget(*hop);
    if (failure && !hop->failure) hop->failure = failure;
    hop->worker.LoopReleased(hop->failure);
  }
  hops_.clear();
}
