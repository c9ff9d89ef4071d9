// Workers in rounds that share a start: none sends before it opens, all go
// after it, and a worker ended while it waits sends nothing. A paused worker
// sends nothing, and its rounds pass while it is paused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/probe/WorkerFixture.h"

using namespace workertest;

namespace {

struct Told {
  std::mutex mutex;
  std::vector<HopRoundOutcome> outcomes;
};

std::unique_ptr<TEnhTrace> StartRoundsWorker(std::uint8_t ttl, std::uint64_t count,
                                             std::shared_ptr<HopRoundsStart> start, Told& told,
                                             std::int32_t waitPeriod = 0) {
  HopRounds rounds;
  rounds.count = count;
  rounds.notify = [&told](const HopRoundOutcome& outcome) {
    std::lock_guard lock(told.mutex);
    told.outcomes.push_back(outcome);
  };
  rounds.start = std::move(start);
  return std::make_unique<TEnhTrace>(kTarget, false, 32, 1000, ttl, waitPeriod, 1, TEnhTrace::DoneNotifier{},
                                     TEnhTrace::AnswerNotifier{}, HopFlow{}, nullptr, std::move(rounds));
}

// Every hop answers at once; the workers made here share one start.
class RoundsStartTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    fakeicmp::SetDefault(Reply(kHopA, 2));
  }

  std::unique_ptr<TEnhTrace> Worker(std::uint8_t ttl, std::uint64_t count) {
    return StartRoundsWorker(ttl, count, start_, told_);
  }

  // Both workers wait for the start.
  void WaitForTwoWaiters() {
    WaitUntil([this] { return start_->Waiters() == 2; });
  }

  std::shared_ptr<HopRoundsStart> start_ = std::make_shared<HopRoundsStart>();
  Told told_;
};

TEST_F(RoundsStartTest, NoWorkerSendsBeforeTheStartAndEveryOneAfterIt) {
  auto first = Worker(1, 2);
  auto second = Worker(2, 2);
  WaitForTwoWaiters();
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  {
    std::lock_guard lock(told_.mutex);
    EXPECT_TRUE(told_.outcomes.empty());
  }
  const auto opened = std::chrono::system_clock::now();
  start_->Open();
  WaitForDone(*first);
  WaitForDone(*second);
  EXPECT_EQ(first->Sent, 2);
  EXPECT_EQ(second->Sent, 2);
  std::lock_guard lock(told_.mutex);
  ASSERT_EQ(told_.outcomes.size(), 8u);  // each request told as sent and as answered
  for (const HopRoundOutcome& outcome : told_.outcomes) EXPECT_GE(outcome.sentAt, opened);
}

// Paused with a pause between rounds, a worker's rounds pass unsent and it
// is done at its count; resumed, it goes on with the round that is due.
TEST_F(RoundsStartTest, APausedWorkersRoundsPassUnsent) {
  auto worker = StartRoundsWorker(1, 5, start_, told_, 2);
  worker->PauseRounds();
  EXPECT_TRUE(worker->RoundsPaused());
  start_->Open();
  WaitForDone(*worker);
  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  std::lock_guard lock(told_.mutex);
  EXPECT_TRUE(told_.outcomes.empty());
}

// Without a pause between rounds a paused worker waits, and resumed it sends
// its rounds from the first, each told with its number.
TEST_F(RoundsStartTest, APausedWorkerWithoutAPauseWaitsUntilResumed) {
  auto worker = Worker(1, 3);
  worker->PauseRounds();
  WaitUntil([this] { return start_->Waiters() == 1; });
  start_->Open();
  EXPECT_FALSE(worker->IsDone());
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  worker->ResumeRounds();
  EXPECT_FALSE(worker->RoundsPaused());
  WaitForDone(*worker);
  EXPECT_EQ(worker->Sent, 3);
  std::lock_guard lock(told_.mutex);
  std::vector<std::uint64_t> sentRounds;
  for (const HopRoundOutcome& outcome : told_.outcomes)
    if (outcome.kind == HopRoundOutcome::Kind::Sent) sentRounds.push_back(outcome.round);
  EXPECT_EQ(sentRounds, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(RoundsStartTest, OnlyRequestsInRoundsKeepTheirIdentifierOnTheirFlow) {
  // A one-shot worker's requests go as they always have; those in rounds come
  // from one identifier, round after round.
  auto inRounds = Worker(1, 3);
  auto oneShot = std::make_unique<TEnhTrace>(kTarget, false, 32, 1000, 2, 0, 3);
  start_->Open();
  WaitForDone(*inRounds);
  WaitForDone(*oneShot);
  EXPECT_EQ(fakeicmp::KeptSent(1), std::vector<bool>(3, true));
  EXPECT_EQ(fakeicmp::KeptSent(2), std::vector<bool>(3, false));
}

TEST_F(RoundsStartTest, AWorkerEndedWhileItWaitsForTheStartSendsNothing) {
  auto finished = Worker(1, 3);
  auto destroyed = Worker(2, 3);
  WaitForTwoWaiters();
  finished->FinishNow();
  WaitForDone(*finished);
  destroyed.reset();  // its destructor ends the wait, or it would never return
  EXPECT_EQ(finished->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  std::lock_guard lock(told_.mutex);
  EXPECT_TRUE(told_.outcomes.empty());
}

// Rounds go on past the largest count of the worker's figures (one address
// answering 65,536 times is 18 hours at a round a second): the counts stop
// there, the averages stay, nothing fails.
TEST_F(RoundsStartTest, AWorkerInRoundsKeepsItsCountsAtTheirLargestValue) {
  constexpr std::uint64_t kRounds = 65540;
  std::atomic<std::uint64_t> answered{0};
  HopRounds rounds;
  rounds.count = kRounds;
  rounds.notify = [&answered](const HopRoundOutcome& outcome) {
    if (outcome.kind == HopRoundOutcome::Kind::Answered) ++answered;
  };
  TEnhTrace worker(kTarget, false, 32, 1000, 1, 0, 1, TEnhTrace::DoneNotifier{}, TEnhTrace::AnswerNotifier{},
                   HopFlow{}, nullptr, std::move(rounds));
  WaitForDone(worker);
  EXPECT_EQ(answered.load(), kRounds);
  EXPECT_EQ(worker.Sent, UINT16_MAX);
  EXPECT_EQ(worker.Received, UINT16_MAX);
  EXPECT_EQ(worker.AvgTime, 2u);
  ASSERT_EQ(worker.Responders.size(), 1u);
  EXPECT_EQ(worker.Responders[0].Received, UINT16_MAX);
  EXPECT_EQ(worker.Responders[0].AvgTime, 2u);
}

}  // namespace
