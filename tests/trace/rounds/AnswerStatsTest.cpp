// The running statistics against sequences worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "trace/rounds/AnswerStats.h"

namespace {

// One row: round-trip times in the order they are added, then what the statistics must give after
// the last of them. The optional columns are empty where too few answers exist: with one answer
// there is no deviation, since n - 1 would be 0, and no jitter, since there is no earlier answer
// to differ from.
struct RttCase {
  const char* name;
  std::vector<double> rtts;
  double best, worst, last, mean;
  std::optional<double> stdev;
  std::optional<double> jitterLast, jitterMean, jitterMax;
};

// stdev: sqrt(sum of squared deviations / (n - 1)); jitter: |RTT(n) - RTT(n-1)|.
const RttCase kRttCases[] = {
    {"one answer", {5}, 5, 5, 5, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    // deviations -10, 0, 10: 200 / 2 = 100; jitters 10, 10.
    {"even steps", {10, 20, 30}, 10, 30, 30, 20, 10.0, 10.0, 10.0, 10.0},
    // mean 3; deviations -2, 0, -1, 3: 14 / 3; jitters 2, 1, 4.
    {"up and down", {1, 3, 2, 6}, 1, 6, 6, 3, std::sqrt(14.0 / 3), 4.0, 7.0 / 3, 4.0},
    // mean 5; squares 9,1,1,1,0,0,4,16 = 32, / 7; jitters 2,0,0,1,0,2,2 = 7 / 7.
    {"textbook", {2, 4, 4, 4, 5, 5, 7, 9}, 2, 9, 9, 5, std::sqrt(32.0 / 7), 2.0, 1.0, 2.0},
    {"all equal", {7, 7, 7}, 7, 7, 7, 7, 0.0, 0.0, 0.0, 0.0},
    // The largest jitter comes first and stays the maximum.
    {"first jump largest", {0, 50, 49, 50}, 0, 50, 50, 37.25, std::sqrt(1850.75 / 3), 1.0, 52.0 / 3, 50.0},
    // A large common offset: a sum of squares in doubles would lose the 30.
    // deviations -6, -3, 3, 6: 90 / 3; jitters 3, 6, 3.
    {"large offset", {1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}, 1e9 + 4, 1e9 + 16, 1e9 + 16, 1e9 + 10, std::sqrt(30.0),
     3.0, 4.0, 6.0},
    {"zero is an answer", {0, 0}, 0, 0, 0, 0, 0.0, 0.0, 0.0, 0.0},
};

// Presence is compared before values, so an empty result never passes for a 0. The ASSERT leaves
// only this helper; the caller goes on to its next statistic, and `what` tells which one failed.
void ExpectNear(std::optional<double> actual, std::optional<double> expected, const char* what) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
  if (expected) {
    // The tolerance is relative for expected values above 1 and a flat 1e-9 below. An expected 0
    // is thus still compared with a usable margin instead of a margin of 0.
    EXPECT_NEAR(*actual, *expected, 1e-9 * std::max(1.0, std::fabs(*expected))) << what;
  }
}

// A fresh object per row, fed one value at a time, because the statistics are updated on each Add
// and never see the whole sequence.
TEST(RttStats, KnownSequences) {
  for (const RttCase& c : kRttCases) {
    SCOPED_TRACE(c.name);
    rounds::RttStats stats;
    for (double rtt : c.rtts) stats.Add(rtt);
    EXPECT_EQ(stats.Count(), c.rtts.size());
    ExpectNear(stats.Best(), c.best, "best");
    ExpectNear(stats.Worst(), c.worst, "worst");
    ExpectNear(stats.Last(), c.last, "last");
    ExpectNear(stats.Mean(), c.mean, "mean");
    ExpectNear(stats.Stdev(), c.stdev, "stdev");
    ExpectNear(stats.JitterLast(), c.jitterLast, "jitter");
    ExpectNear(stats.JitterMean(), c.jitterMean, "jitter mean");
    ExpectNear(stats.JitterMax(), c.jitterMax, "jitter max");
  }
}

// Without answers each getter checked here must be empty and not 0, because 0 is a valid
// round-trip time, as the last row of the table shows.
TEST(RttStats, NothingBeforeTheFirstAnswer) {
  rounds::RttStats stats;
  EXPECT_EQ(stats.Count(), 0u);
  EXPECT_FALSE(stats.Last());
  EXPECT_FALSE(stats.Best());
  EXPECT_FALSE(stats.Worst());
  EXPECT_FALSE(stats.Mean());
  EXPECT_FALSE(stats.Stdev());
  EXPECT_FALSE(stats.JitterMean());
  EXPECT_FALSE(stats.JitterMax());
}

// Raw counts of requests and the loss share they must give, in percent of the settled requests,
// not of those sent.
struct LossCase {
  const char* name;
  std::uint64_t sent, received, inFlight;
  double lossPercent;
};

// For example 5 sent with 1 in flight leaves 4 settled; 3 received makes 1 lost, so 25 %. The
// first two rows settle nothing and must give 0, not the result of a division by zero.
const LossCase kLossCases[] = {
    {"nothing sent", 0, 0, 0, 0},
    {"all in flight", 4, 0, 4, 0},
    {"the waiting one is not lost", 3, 1, 1, 50},
    {"all answered", 10, 10, 0, 0},
    {"all lost", 10, 0, 0, 100},
    {"one in four lost, one waiting", 5, 3, 1, 25},
};

// The counts are plain fields, set here without any hop behind them, so only the arithmetic
// derived from them is tested.
TEST(AnswerStats, LossLeavesRequestsInFlightOut) {
  for (const LossCase& c : kLossCases) {
    SCOPED_TRACE(c.name);
    rounds::AnswerStats stats;
    stats.sent = c.sent;
    stats.received = c.received;
    stats.inFlight = c.inFlight;
    EXPECT_DOUBLE_EQ(stats.LossPercent(), c.lossPercent);
    EXPECT_EQ(stats.Settled(), c.sent - c.inFlight);
    EXPECT_EQ(stats.Lost(), c.sent - c.inFlight - c.received);
  }
}

}  // namespace
