// The rounds loop: each hop's next request goes when it is due, whatever
// still waits; each answer ends its own request, by the times the kernel (here
// the scripted prober) gave its send and its arrival: not a late one, not one
// that came before its request went out, not one that took longer than the
// timeout.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <mutex>
#include <vector>

#include "probe/HopRoundsLoop.h"
#include "tests/probe/WorkerFixture.h"

using namespace workertest;

namespace {

using namespace std::chrono_literals;

struct Told {
  mutable std::mutex mutex;
  std::vector<HopRoundOutcome> outcomes;

  std::vector<HopRoundOutcome> Of(HopRoundOutcome::Kind kind) const {
    std::lock_guard lock(mutex);
    std::vector<HopRoundOutcome> out;
    for (const HopRoundOutcome& outcome : outcomes)
      if (outcome.kind == kind) out.push_back(outcome);
    return out;
  }
  std::size_t Count(HopRoundOutcome::Kind kind) const { return Of(kind).size(); }
};

struct RoundsArgs {
  std::uint64_t count = 1;
  std::int32_t timeout = 1000;
  std::int32_t pause = 0;
};

std::unique_ptr<TEnhTrace> RoundsWorker(RoundsArgs args, Told& told) {
  HopRounds rounds;
  rounds.count = args.count;
  rounds.notify = [&told](const HopRoundOutcome& outcome) {
    std::lock_guard lock(told.mutex);
    told.outcomes.push_back(outcome);
  };
  return std::make_unique<TEnhTrace>(kTarget, false, 32, args.timeout, 1, args.pause, 1, TEnhTrace::DoneNotifier{},
                                     TEnhTrace::AnswerNotifier{}, HopFlow{}, nullptr, std::move(rounds));
}

// A reply that is ready `delayMs` after its send and says it came `rttMs`
// (and `rttMicros`) after it.
fakeicmp::Outcome Answer(std::uint32_t rttMs, std::uint32_t delayMs, std::uint32_t rttMicros = 0) {
  fakeicmp::Outcome outcome = Reply(kHopA, rttMs);
  outcome.delayMs = delayMs;
  outcome.rttMicros = rttMicros;
  return outcome;
}

class RoundsLoopTest : public WorkerTest {
 protected:
  Told told_;
};

// The first request waits for an answer the test holds back; the next three
// go a pause apart all the same and are answered first (round 2's after a
// delay of its own); then the first one's answer comes. Each outcome has its
// own request's time.
TEST_F(RoundsLoopTest, RequestsGoAPauseApartWhileEarlierOnesWaitAndEachAnswerEndsItsOwn) {
  fakeicmp::SetScript(1, {Held(Answer(7, 0)), Answer(3, 40), Answer(9, 0), Answer(11, 10)});
  auto worker = RoundsWorker({4, testwait::kLimitMs, 10}, told_);
  WaitUntil([this] { return told_.Count(HopRoundOutcome::Kind::Answered) == 3; });
  // Four sent, the first still in flight: the others did not wait for it.
  EXPECT_EQ(told_.Count(HopRoundOutcome::Kind::Sent), 4u);
  EXPECT_EQ(fakeicmp::GetCounters().held, 1);
  fakeicmp::ReleaseHeld();
  WaitForDone(*worker);

  const auto answered = told_.Of(HopRoundOutcome::Kind::Answered);
  ASSERT_EQ(answered.size(), 4u);
  std::map<std::uint64_t, double> rttOfRound;
  for (const HopRoundOutcome& outcome : answered) rttOfRound[outcome.round] = outcome.rttMs;
  EXPECT_EQ(rttOfRound, (std::map<std::uint64_t, double>{{1, 7.0}, {2, 3.0}, {3, 9.0}, {4, 11.0}}));
  EXPECT_EQ(answered.back().round, 1u);  // the held one last
  EXPECT_EQ(worker->Sent, 4);
  EXPECT_EQ(worker->Received, 4);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
}

// A hop whose requests get no answer still sends one every pause: all its
// rounds go out before the first one's timeout.
TEST_F(RoundsLoopTest, ASilentHopSendsEveryPauseWithoutWaitingForItsTimeouts) {
  fakeicmp::Outcome silence = Failure(platform::IP_REQ_TIMED_OUT);
  silence.delayMs = 1;  // nothing comes
  fakeicmp::SetScript(1, {silence});
  auto worker = RoundsWorker({12, testwait::kLimitMs, 5}, told_);
  WaitUntil([this] { return told_.Count(HopRoundOutcome::Kind::Sent) == 12; });
  EXPECT_EQ(told_.Count(HopRoundOutcome::Kind::Lost), 0u);
  worker->FinishNow();
  WaitForDone(*worker);
  // Cut short, they stay in flight: neither lost nor counted.
  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(told_.Count(HopRoundOutcome::Kind::Lost), 0u);
}

// The time of an answer is the kernel's: from its request's send to its
// arrival, to the microsecond, however late the loop takes it; an answer
// that arrived after its timeout, or before its request went out, is none.
struct TimeCase {
  const char* what;
  std::vector<fakeicmp::Outcome> script;
  std::int32_t timeout;
  std::uint64_t rounds;
  std::vector<double> rtts;  // of the rounds answered, in the order of the rounds
  std::size_t lost;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.what; }

class RoundsLoopTimes : public RoundsLoopTest, public ::testing::WithParamInterface<TimeCase> {};

std::vector<TimeCase> TimeCases() {
  fakeicmp::Outcome forging = Answer(3, 0);
  forging.forgeNextFrom = fakenames::AddressOf(kHopB);
  return {
      {"taken late, timed by its arrival", {Answer(2, 60)}, 1000, 1, {2.0}, 0},
      {"below a millisecond", {Answer(0, 0, 250)}, 1000, 1, {0.25}, 0},
      {"arrived after its timeout: lost", {Answer(150, 0)}, 100, 1, {}, 1},
      {"a late answer is not the next request's", {Answer(150, 0), Answer(4, 0)}, 100, 2, {4.0}, 1},
      // The stranger's answer for round 2 is there when round 2 is sent, and
      // says it came before: round 2 keeps its own answer, from hop A.
      {"an answer from before its request went out: not its answer", {forging, Answer(6, 30)}, 1000, 2,
       {3.0, 6.0}, 0},
  };
}

TEST_P(RoundsLoopTimes, OfAnswersAreTheKernels) {
  const TimeCase& c = GetParam();
  fakeicmp::SetScript(1, c.script);
  auto worker = RoundsWorker({c.rounds, c.timeout, 20}, told_);
  WaitForDone(*worker);
  std::vector<double> rtts;
  std::map<std::uint64_t, double> byRound;
  for (const HopRoundOutcome& outcome : told_.Of(HopRoundOutcome::Kind::Answered)) {
    byRound[outcome.round] = outcome.rttMs;
    EXPECT_EQ(outcome.address, kHopA) << "round " << outcome.round;
  }
  for (const auto& [round, rtt] : byRound) rtts.push_back(rtt);
  ASSERT_EQ(rtts.size(), c.rtts.size());
  for (std::size_t i = 0; i < rtts.size(); ++i) EXPECT_NEAR(rtts[i], c.rtts[i], 1e-9) << i;
  EXPECT_EQ(told_.Count(HopRoundOutcome::Kind::Lost), c.lost);
  EXPECT_EQ(worker->Sent, static_cast<int>(c.rounds));
  EXPECT_EQ(worker->Lost, static_cast<int>(c.lost));
  if (c.lost != 0) {
    EXPECT_EQ(worker->HopMessage, TEnhICMP::EchoStatusText(platform::IP_REQ_TIMED_OUT));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundsLoopTimes, ::testing::ValuesIn(TimeCases()));

struct BoundCase {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds pause;
  std::size_t bound;
};

void PrintTo(const BoundCase& c, std::ostream* out) {
  *out << c.timeout.count() << " ms / " << c.pause.count() << " ms";
}

class InFlightBound : public ::testing::TestWithParam<BoundCase> {};

// Enough for every request that may still wait when the next is due, and no
// more than the sequence numbers of 255 hops allow.
TEST_P(InFlightBound, IsTheTimeoutOverThePauseAndOne) {
  const BoundCase& c = GetParam();
  EXPECT_EQ(HopRoundsLoop::InFlightBound(c.timeout, c.pause), c.bound)
      << c.timeout.count() << " ms / " << c.pause.count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, InFlightBound,
                         ::testing::Values(BoundCase{3000ms, 100ms, 31}, BoundCase{2000ms, 100ms, 21},
                                           BoundCase{150ms, 100ms, 3}, BoundCase{100ms, 100ms, 2},
                                           BoundCase{50ms, 100ms, 2}, BoundCase{0ms, 100ms, 1},
                                           BoundCase{9999ms, 1ms, 256}, BoundCase{3000ms, 0ms, 1}));

}  // namespace
