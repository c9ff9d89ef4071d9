// Workers in rounds that share a start: none sends before it opens, all go
// after it, and a worker ended while it waits sends nothing.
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
                                             std::shared_ptr<HopRoundsStart> start, Told& told) {
  HopRounds rounds;
  rounds.count = count;
  rounds.notify = [&told](const HopRoundOutcome& outcome) {
    std::lock_guard lock(told.mutex);
    told.outcomes.push_back(outcome);
  };
  rounds.start = std::move(start);
  return std::make_unique<TEnhTrace>(kTarget, false, 32, 1000, ttl, 0, 1, TEnhTrace::DoneNotifier{},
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
