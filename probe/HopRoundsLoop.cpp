#include "probe/HopRoundsLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "probe/EnhTrace.h"
#include "probe/RoundSchedule.h"

namespace {

using Clock = HopRoundsLoop::Clock;

// How late the loop may wake for a deadline or a due time, so that the
// requests that end or are due within it are served by the same wake-up:
// a round's requests, sent one after the other, time out together. Once
// they have, they go again together: a run whose first requests were spread
// over a few turns (the workers hand their hops over one by one) is gathered
// within a few rounds.
constexpr Clock::duration kGather = std::chrono::milliseconds(1);

// How often a paused worker without a pause between its rounds is looked at.
constexpr Clock::duration kPausedLook = std::chrono::milliseconds(100);

// The epoll mark of the loop's own wake descriptor (every hop's is its address).
constexpr std::uint64_t kWakeMark = 0;

timespec Left(Clock::time_point until, Clock::time_point now) {
  const auto left = std::max(Clock::duration::zero(), until - now);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

}  // namespace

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

// A worker's hop as the loop serves it. It lives on the worker's stack for as
// long as Serve waits; the loop forgets it before it lets Serve return.
struct HopRoundsLoop::Hop {
  Hop(TEnhTrace& worker, Clock::time_point due)
      : worker(worker),
        due(due),
        period(std::chrono::milliseconds(std::max(worker.WaitPeriod, 0))),
        timeout(std::chrono::milliseconds(std::max(worker.ResponseTimeout, 0))) {}

  TEnhTrace& worker;
  Clock::time_point due;  // of the next request
  const Clock::duration period;
  const Clock::duration timeout;
  std::uint64_t round = 0;  // the last one begun
  bool inFlight = false;
  bool over = false;        // its rounds are done, or the worker is ending
  Clock::time_point sent;
  Clock::time_point deadline;  // of the request in flight
  TEnhTrace::RoundOutcome outcome;
  TEnhTrace::ProbeBefore before;
  int watched = -1;         // the descriptor the loop polls for it
  bool released = false;    // guarded by the loop's mutex_
  std::condition_variable wake;  // with mutex_: `released` was set
  std::exception_ptr failure;
};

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

HopRoundsLoop::HopRoundsLoop(int wakeFd, int pollFd) : wakeFd_(wakeFd), pollFd_(pollFd) {}

HopRoundsLoop::~HopRoundsLoop() {
  TerminateAndWait();
  close(pollFd_);
  close(wakeFd_);
}

void HopRoundsLoop::Serve(TEnhTrace& worker, Clock::time_point firstDue) {
  Hop hop(worker, firstDue);
  {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    arrived_.push_back(&hop);
  }
  Wake();
  std::unique_lock lock(mutex_);
  hop.wake.wait(lock, [&hop] { return hop.released; });
  if (hop.failure) std::rethrow_exception(hop.failure);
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
    // the failure raised on its own thread, as if it had met it there.
    ReleaseAll(std::current_exception());
  }
}

// Each turn: one wait for the earliest deadline or due time, taking the
// answers that come meanwhile; then, hop by hop, the end of a worker that
// is ending, the end of a request whose time is out, and the request due.
void HopRoundsLoop::Run() {
  while (!Terminated()) {
    TakeArrivals();
    WaitForWork();
    const Clock::time_point now = Clock::now();
    for (Hop* hop : hops_) {
      if (hop->worker.Ending()) {
        // A request in flight stays told as sent, as a worker's own would.
        hop->over = true;
        continue;
      }
      if (hop->inFlight && now >= hop->deadline) TakeAnswer(*hop, true);
      // The next request right after the one that timed out, as a worker
      // of its own would send it; a paused worker's round passes unsent.
      if (!hop->over && !hop->inFlight && hop->due <= Clock::now()) {
        if (hop->worker.RoundsPaused())
          PassRound(*hop);
        else
          SendRequest(*hop);
      }
    }
    ReleaseOver();
  }
}

void HopRoundsLoop::TakeArrivals() {
  std::lock_guard lock(mutex_);
  hops_.insert(hops_.end(), arrived_.begin(), arrived_.end());
  arrived_.clear();
}

// Waits for the earliest deadline or due time, or for a wake (new hops, an
// ending worker, the loop's own end), taking every answer that comes.
void HopRoundsLoop::WaitForWork() {
  const Clock::time_point now = Clock::now();
  auto next = [](const Hop* hop) { return hop->inFlight ? hop->deadline : hop->due; };
  std::optional<Clock::time_point> until;
  for (const Hop* hop : hops_) {
    if (!hop->over && (!until || next(hop) < *until)) until = next(hop);
  }
  if (until) {
    const Clock::time_point latest = *until + kGather;
    for (const Hop* hop : hops_) {
      if (!hop->over && next(hop) > *until && next(hop) <= latest) until = next(hop);
    }
  }
  epoll_event events[64];
  const timespec left = until ? Left(*until, now) : timespec{};
  const int ready = Wait(events, 64, until ? &left : nullptr);
  for (int i = 0; i < ready; ++i) {
    if (events[i].data.u64 == kWakeMark) {
      std::uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof count);
      continue;
    }
    // Armed for one readiness of the request in flight (Watch).
    Hop& hop = *static_cast<Hop*>(events[i].data.ptr);
    if (hop.inFlight && !hop.over) TakeAnswer(hop, false);
  }
}

// A paused worker's due round: counted, not sent. Without a pause between
// rounds the next is looked at a while later (a resume wakes the loop).
void HopRoundsLoop::PassRound(Hop& hop) {
  ++hop.round;
  const std::uint64_t count = hop.worker.rounds_.count;
  if (count != 0 && hop.round >= count) {
    hop.over = true;
    return;
  }
  hop.due = hop.period > Clock::duration::zero() ? hop.due + hop.period : Clock::now() + kPausedLook;
}

void HopRoundsLoop::SendRequest(Hop& hop) {
  TEnhTrace& worker = hop.worker;
  try {
    hop.outcome = worker.BeginRound(++hop.round);
    hop.before = worker.BeforeProbe();
    hop.sent = Clock::now();
    if (worker.Echo->StartPing()) {
      hop.inFlight = true;
      hop.deadline = hop.sent + hop.timeout;
      Watch(hop);
      return;
    }
  } catch (...) {
    hop.failure = std::current_exception();
    hop.over = true;
    return;
  }
  // Refused at once (no route, no buffer): a request that ended.
  TakeAnswer(hop, true);
}

void HopRoundsLoop::TakeAnswer(Hop& hop, bool timedOut) {
  TEnhTrace& worker = hop.worker;
  try {
    if (hop.inFlight) {
      const TEnhICMP::PingEnd end = worker.Echo->TakePing(timedOut);
      if (end == TEnhICMP::PingEnd::Waiting) {
        Watch(hop);
        return;
      }
    }
    const Clock::time_point ended = Clock::now();
    hop.inFlight = false;
    const TEnhTrace::ProbeEnd counted = worker.CountProbe(std::move(hop.before));
    const double rttMs = std::chrono::duration<double, std::milli>(ended - hop.sent).count();
    if (!worker.EndRound(hop.outcome, counted, rttMs)) {
      hop.over = true;
      return;
    }
    const std::uint64_t count = worker.rounds_.count;
    if (count != 0 && hop.round >= count) {
      hop.over = true;
      return;
    }
    hop.due = rounds_schedule::NextDue(hop.due, hop.period, ended);
  } catch (...) {
    hop.failure = std::current_exception();
    hop.over = true;
  }
}

// Arms the hop's descriptor for one readiness of its request in flight.
void HopRoundsLoop::Watch(Hop& hop) noexcept {
  const int fd = hop.worker.Echo->PingDescriptor();
  if (fd < 0) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = &hop;
  if (fd == hop.watched && epoll_ctl(pollFd_, EPOLL_CTL_MOD, fd, &event) == 0) return;
  // A new descriptor, or the watched one closed and its number given again.
  if (hop.watched >= 0 && hop.watched != fd) epoll_ctl(pollFd_, EPOLL_CTL_DEL, hop.watched, nullptr);
  hop.watched = -1;
  if (epoll_ctl(pollFd_, EPOLL_CTL_ADD, fd, &event) == 0 ||
      (errno == EEXIST && epoll_ctl(pollFd_, EPOLL_CTL_MOD, fd, &event) == 0)) {
    hop.watched = fd;
  }
  // Not watched: its answer is still taken at its deadline.
}

void HopRoundsLoop::ReleaseOver() {
  const auto over = std::stable_partition(hops_.begin(), hops_.end(), [](const Hop* hop) { return !hop->over; });
  std::vector<Hop*> done(over, hops_.end());
  hops_.erase(over, hops_.end());
  for (Hop* hop : done) Release(*hop);
}

void HopRoundsLoop::Release(Hop& hop) noexcept {
  // No readiness may name the hop once its worker has it back.
  if (hop.watched >= 0) epoll_ctl(pollFd_, EPOLL_CTL_DEL, hop.watched, nullptr);
  // Told under the lock: the worker cannot see `released` and leave (the hop
  // with it) before the notify is done.
  std::lock_guard lock(mutex_);
  hop.released = true;
  hop.wake.notify_one();
}

void HopRoundsLoop::ReleaseAll(std::exception_ptr failure) noexcept {
  std::vector<Hop*> all;
  {
    std::lock_guard lock(mutex_);
    broken_ = true;
    all.swap(arrived_);
  }
  all.insert(all.end(), hops_.begin(), hops_.end());
  hops_.clear();
  for (Hop* hop : all) {
    if (failure && !hop->failure) hop->failure = failure;
    Release(*hop);
  }
}
