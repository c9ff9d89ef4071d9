// Workers in rounds that share a start: none sends before it opens, all go
// after it, and a worker ended while it waits sends nothing.
#include <gtest/gtest.h>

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

class RoundsStartTest : public WorkerTest {};

TEST_F(RoundsStartTest, NoWorkerSendsBeforeTheStartAndEveryOneAfterIt) {
  fakeicmp::SetDefault(Reply(kHopA, 2));
  auto start = std::make_shared<HopRoundsStart>();
  Told told;
  auto first = StartRoundsWorker(1, 2, start, told);
  auto second = StartRoundsWorker(2, 2, start, told);
  // Both have their echo client (made before the wait for the start).
  WaitUntil([] { return fakeicmp::GetCounters().created == 2; });
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  {
    std::lock_guard lock(told.mutex);
    EXPECT_TRUE(told.outcomes.empty());
  }
  const auto opened = std::chrono::system_clock::now();
  start->Open();
  WaitForDone(*first);
  WaitForDone(*second);
  EXPECT_EQ(first->Sent, 2);
  EXPECT_EQ(second->Sent, 2);
  std::lock_guard lock(told.mutex);
  ASSERT_EQ(told.outcomes.size(), 8u);  // each request told as sent and as answered
  for (const HopRoundOutcome& outcome : told.outcomes) EXPECT_GE(outcome.sentAt, opened);
}

TEST_F(RoundsStartTest, OnlyRequestsInRoundsKeepTheirIdentifierOnTheirFlow) {
  // A one-shot worker's requests go as they always have; those in rounds come
  // from one identifier, round after round.
  fakeicmp::SetDefault(Reply(kHopA, 2));
  auto start = std::make_shared<HopRoundsStart>();
  Told told;
  auto inRounds = StartRoundsWorker(1, 3, start, told);
  auto oneShot = std::make_unique<TEnhTrace>(kTarget, false, 32, 1000, 2, 0, 3);
  start->Open();
  WaitForDone(*inRounds);
  WaitForDone(*oneShot);
  EXPECT_EQ(fakeicmp::KeptSent(1), std::vector<bool>(3, true));
  EXPECT_EQ(fakeicmp::KeptSent(2), std::vector<bool>(3, false));
}

TEST_F(RoundsStartTest, AWorkerEndedWhileItWaitsForTheStartSendsNothing) {
  fakeicmp::SetDefault(Reply(kHopA, 2));
  auto start = std::make_shared<HopRoundsStart>();
  Told told;
  auto finished = StartRoundsWorker(1, 3, start, told);
  auto destroyed = StartRoundsWorker(2, 3, start, told);
  WaitUntil([] { return fakeicmp::GetCounters().created == 2; });
  finished->FinishNow();
  WaitForDone(*finished);
  destroyed.reset();  // its destructor ends the wait, or it would never return
  EXPECT_EQ(finished->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  std::lock_guard lock(told.mutex);
  EXPECT_TRUE(told.outcomes.empty());
}

}  // namespace
