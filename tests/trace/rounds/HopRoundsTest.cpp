// One hop over rounds: requests in flight, the responders in the order first
// heard, the ring of recent samples, and the path changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "trace/rounds/HopRounds.h"

namespace {

using rounds::HopRounds;
using rounds::TimePoint;

// A fixed base plus whole seconds: the same argument gives an equal time point on each call, so
// the tests can compare times exactly and use the round number as the second.
TimePoint At(int second) { return TimePoint{} + std::chrono::seconds(1'700'000'000 + second); }

// Follows one request from in flight to answered and checks that the loss share moves only when a
// request settles.
TEST(HopRounds, ARequestWaitingForItsTimeoutIsNotLost) {
  HopRounds hop(3);
  hop.Sent(0, At(0));
  hop.Answered(0, At(0), 10, "10.0.0.1");
  hop.Sent(1, At(1));
  hop.Lost(1, At(1));
  hop.Sent(2, At(2));  // still waiting
  EXPECT_EQ(hop.Stats().sent, 3u);
  EXPECT_EQ(hop.Stats().received, 1u);
  EXPECT_EQ(hop.Stats().inFlight, 1u);
  // Rounds 0 and 1 are settled and one of them is lost: 1 / 2. Counting the waiting round 2 as
  // well would give another share.
  EXPECT_DOUBLE_EQ(hop.Stats().LossPercent(), 50);
  hop.Answered(2, At(2), 12, "10.0.0.1");
  EXPECT_EQ(hop.Stats().inFlight, 0u);
  // Now all three are settled with the same single loss, so the share falls to 1 / 3.
  EXPECT_NEAR(hop.Stats().LossPercent(), 100.0 / 3, 1e-9);
}

// An outcome reported without a preceding Sent has to add to sent itself and leave inFlight at 0.
// The count is unsigned, so a plain decrement would wrap around.
TEST(HopRounds, AnOutcomeWithoutItsSendingCountsAsSent) {
  HopRounds hop(1);
  hop.Answered(0, At(0), 1, "a");
  hop.Lost(1, At(1));
  EXPECT_EQ(hop.Stats().sent, 2u);
  EXPECT_EQ(hop.Stats().inFlight, 0u);
  EXPECT_EQ(hop.Stats().received, 1u);
}

// Each answer is booked on the hop and on the responder with its address. A loss has no address,
// so it goes to whichever responder answered last.
TEST(HopRounds, RespondersInTheOrderFirstHeardWithTheirOwnStatistics) {
  HopRounds hop(2);
  hop.Answered(0, At(0), 10, "10.0.0.2");
  hop.Answered(1, At(1), 20, "10.0.0.9");
  hop.Lost(2, At(2));  // the current one, 10.0.0.9, was expected to answer
  hop.Answered(3, At(3), 30, "10.0.0.2");
  hop.Answered(4, At(4), 50, "2001:db8::1");
  ASSERT_EQ(hop.Responders().size(), 3u);
  EXPECT_EQ(hop.Responders()[0].address, "10.0.0.2");
  EXPECT_EQ(hop.Responders()[1].address, "10.0.0.9");
  EXPECT_EQ(hop.Responders()[2].address, "2001:db8::1");
  const rounds::AnswerStats& first = hop.Responders()[0].stats;
  // Rounds 0 and 3. An address heard again adds to its existing entry and keeps its place in the
  // list.
  EXPECT_EQ(first.sent, 2u);
  EXPECT_EQ(first.received, 2u);
  EXPECT_DOUBLE_EQ(*first.rtt.Mean(), 20);
  EXPECT_DOUBLE_EQ(*first.rtt.JitterMean(), 20);  // its own consecutive answers: 10, 30
  const rounds::AnswerStats& second = hop.Responders()[1].stats;
  // Its answer in round 1 plus the loss of round 2, hence 1 of 2 lost.
  EXPECT_EQ(second.sent, 2u);
  EXPECT_EQ(second.received, 1u);
  EXPECT_DOUBLE_EQ(second.LossPercent(), 50);
  EXPECT_EQ(hop.CurrentAddress(), "2001:db8::1");
  // The hop's own jitter runs over all its answers: 10, 20, 30, 50.
  EXPECT_DOUBLE_EQ(*hop.Stats().rtt.JitterMean(), 40.0 / 3);
  // The differences are 10, 10 and 20, so the mean is 40 / 3 and the largest 20, taken across
  // changes of responder.
  EXPECT_DOUBLE_EQ(*hop.Stats().rtt.JitterMax(), 20);
}

// With no current responder there is nobody to charge, and the loss must not be passed on to the
// first one heard later. Only the hop's total includes it: 2 sent against 1 for "a".
TEST(HopRounds, ALossBeforeAnyAnswerBelongsToNoResponder) {
  HopRounds hop(2);
  hop.Lost(0, At(0));
  hop.Answered(1, At(1), 5, "a");
  ASSERT_EQ(hop.Responders().size(), 1u);
  EXPECT_EQ(hop.Responders()[0].stats.sent, 1u);
  EXPECT_EQ(hop.Stats().sent, 2u);
}

TEST(HopRounds, RespondersAreBoundedAndTheCurrentOneIsKept) {
  HopRounds hop(5);
  // Four distinct addresses more than the bound, each answering once, so exactly four entries have
  // to go.
  const std::size_t total = rounds::kMaxResponders + 4;
  for (std::size_t i = 0; i < total; ++i)
    hop.Answered(i, At(static_cast<int>(i)), 1, "10.1.0." + std::to_string(i));
  EXPECT_EQ(hop.Responders().size(), rounds::kMaxResponders);
  EXPECT_EQ(hop.RespondersDropped(), 4u);
  // The four heard longest ago went; the rest kept their order.
  EXPECT_EQ(hop.Responders().front().address, "10.1.0.4");
  EXPECT_EQ(hop.Responders().back().address, "10.1.0." + std::to_string(total - 1));
  // The newest responder is also the current one; dropping it would leave the current address
  // without an entry.
  EXPECT_EQ(hop.CurrentAddress(), hop.Responders().back().address);
  // Dropping a responder takes nothing from the hop's own totals.
  EXPECT_EQ(hop.Stats().received, total);
}

// Five outcomes go into a ring of three, so rounds 0 and 1 are overwritten and rounds 2, 3 and 4
// remain. Losses take a place like answers do.
TEST(HopRounds, TheRingKeepsTheNewestSamplesOldestFirst) {
  HopRounds hop(1, 3);
  hop.Answered(0, At(0), 1, "a");
  hop.Lost(1, At(1));
  hop.Answered(2, At(2), 3, "a");
  hop.Answered(3, At(3), 4, "b");
  hop.Lost(4, At(4));
  const rounds::SampleRing& ring = hop.Recent();
  ASSERT_EQ(ring.Size(), 3u);
  EXPECT_EQ(ring.Capacity(), 3u);
  const std::vector<rounds::Sample> samples = ring.OldestFirst();
  EXPECT_EQ(samples[0].round, 2u);
  EXPECT_EQ(samples[0].time, At(2));
  EXPECT_EQ(samples[0].rttMs, 3.0);
  EXPECT_EQ(samples[1].address, "b");
  EXPECT_EQ(samples[2].round, 4u);
  // A lost request is stored without a time and without an address, although "b" is the hop's
  // current responder at that moment.
  EXPECT_FALSE(samples[2].rttMs);
  EXPECT_TRUE(samples[2].address.empty());
  // The statistics still cover every request.
  EXPECT_EQ(hop.Stats().sent, 5u);
}

// Each round makes two calls, Sent and an outcome, but must leave a single sample; otherwise the
// oldest round kept would be a later one than checked below.
TEST(HopRounds, TheRingStopsAtItsBoundHoweverLongTheRun) {
  HopRounds hop(1);
  for (int round = 0; round < 1000; ++round) {
    hop.Sent(round, At(round));
    if (round % 3)
      hop.Answered(round, At(round), round, "2001:db8:77:1::2");
    else
      hop.Lost(round, At(round));
  }
  EXPECT_EQ(hop.Recent().Size(), rounds::kRecentSamples);
  // Index 0 is the oldest sample kept. Rounds run from 0 to 999, so the newest is 999 and the
  // oldest is 1000 less the capacity.
  EXPECT_EQ(hop.Recent()[0].round, 1000 - rounds::kRecentSamples);
  EXPECT_EQ(hop.Recent()[rounds::kRecentSamples - 1].round, 999u);
  EXPECT_EQ(hop.Stats().sent, 1000u);
}

// A capacity of 0 must be accepted, and storing a sample must not index into or divide by the
// empty ring.
TEST(HopRounds, AZeroRingKeepsNothing) {
  HopRounds hop(1, 0);
  hop.Answered(0, At(0), 1, "a");
  EXPECT_EQ(hop.Recent().Size(), 0u);
}

struct ChangeCase {
  const char* name;
  // Per outcome: round, address ("" for lost).
  std::vector<std::pair<int, const char*>> outcomes;
  // Per change expected: round, old, new.
  std::vector<std::tuple<int, const char*, const char*>> changes;
  // The address the hop must report after the last outcome.
  const char* current;
};

// In the row with the late answer, round 1 arrives after round 2. It must neither report a change
// from "b" to "a" nor take the current address back, so the result depends on round numbers and
// not just on arrival order.
const ChangeCase kChangeCases[] = {
    {"the first answer is no change", {{0, "a"}, {1, "a"}}, {}, "a"},
    {"a new address", {{0, "a"}, {1, "a"}, {2, "b"}}, {{2, "a", "b"}}, "b"},
    {"a loss between is no change", {{0, "a"}, {1, ""}, {2, "a"}}, {}, "a"},
    {"a change across a loss", {{0, "a"}, {1, ""}, {2, "b"}}, {{2, "a", "b"}}, "b"},
    {"back and forth", {{0, "a"}, {1, "b"}, {2, "a"}}, {{1, "a", "b"}, {2, "b", "a"}}, "a"},
    {"a late answer of an older round", {{0, "a"}, {2, "b"}, {1, "a"}}, {{2, "a", "b"}}, "b"},
    {"lost until the first answer", {{0, ""}, {1, ""}, {2, "c"}}, {}, "c"},
};

TEST(HopRounds, PathChanges) {
  for (const ChangeCase& c : kChangeCases) {
    SCOPED_TRACE(c.name);
    HopRounds hop(4);
    std::vector<rounds::PathChange> seen;
    // Outcomes are replayed in the order listed, which need not be the order of the rounds.
    for (const auto& [round, address] : c.outcomes) {
      hop.Sent(round, At(round));
      if (*address == '\0') {
        hop.Lost(round, At(round));
      } else if (auto change = hop.Answered(round, At(round), 1, address)) {
        seen.push_back(*change);
      }
    }
    // Must stop the test on a mismatch, since the loop below indexes the expected changes by the
    // number seen.
    ASSERT_EQ(seen.size(), c.changes.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto& [round, from, to] = c.changes[i];
      // The hop number given to the constructor is handed on in each change. The round and time
      // are those of the answer that brought the new address.
      EXPECT_EQ(seen[i].hop, 4);
      EXPECT_EQ(seen[i].round, static_cast<std::uint64_t>(round));
      EXPECT_EQ(seen[i].time, At(round));
      EXPECT_EQ(seen[i].oldAddress, from);
      EXPECT_EQ(seen[i].newAddress, to);
    }
    EXPECT_EQ(hop.CurrentAddress(), c.current);
  }
}

}  // namespace
