// The core in rounds: every hop probed once a round, the outcomes folded into
// the statistics on the run's thread, the hops past the destination stopped,
// a cancel ending with what the rounds so far found.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/trace/RunFixture.h"
#include "tests/trace/WaitingHost.h"
#include "trace/TraceRun.h"
#include "trace/rounds/RunRounds.h"

using namespace runtest;

namespace {

// Serves by waiting for a wake, and lets a test look at every update.
class RoundsHost : public trace::TraceEvents, public WaitingHost {
 public:
  std::function<void(const trace::RoundsProgress&)> onUpdate;
  int updates = 0;
  trace::RunEnd end;

  void RoundsUpdated(const trace::RoundsProgress& progress) override {
    ++updates;
    if (onUpdate) onUpdate(progress);
  }
  void Ended(const trace::RunEnd& e) override { end = e; }
};

trace::Settings RoundsOf(int hops, int rounds) {
  trace::Settings settings;
  settings.host = kDestinationName;
  settings.hops = hops;
  settings.timeout = 1000;
  settings.wait = 0;
  settings.rounds = rounds;
  return settings;
}

const rounds::HopView& HopIn(const trace::Summary& summary, int hop) {
  return summary.Rounds->view.hops.at(static_cast<std::size_t>(hop - 1));
}

TEST_F(RunTest, RoundsRunsEveryHopNRoundsAndStopsPastTheDestination) {
  ScriptRoute(3, 3);
  // Past the destination nothing answers before the run stops the hops: a run
  // that did not would wait for them for ever.
  for (int ttl = 4; ttl <= 6; ++ttl)
    fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {fakeicmp::Held(Reply(kDestination))});
  RoundsHost host;
  trace::TraceRun run(host, host);
  run.Run(RoundsOf(6, 5));

  const trace::Summary& summary = run.LastSummary();
  EXPECT_EQ(host.end.outcome, trace::Outcome::Completed);
  EXPECT_TRUE(summary.Completed);
  EXPECT_TRUE(summary.ReachedDestination);
  ASSERT_TRUE(summary.Rounds);
  EXPECT_GT(host.updates, 0);
  EXPECT_EQ(summary.Rounds->roundsDone, 5u);
  EXPECT_EQ(summary.Rounds->view.destination_hop, 3);
  // Only the hops up to the destination's are reported.
  ASSERT_EQ(summary.Rounds->view.hops.size(), 3u);
  ASSERT_EQ(summary.Hops.size(), 3u);
  for (int hop = 1; hop <= 3; ++hop) {
    const rounds::HopView& view = HopIn(summary, hop);
    EXPECT_EQ(view.stats.sent, 5u) << "hop " << hop;
    EXPECT_EQ(view.stats.received, 5u) << "hop " << hop;
    EXPECT_EQ(view.stats.loss_pct, 0.0) << "hop " << hop;
    EXPECT_EQ(view.address, hop < 3 ? RouterAt(hop) : kDestination);
    EXPECT_EQ(view.samples.size(), 5u);
    EXPECT_EQ(summary.Hops[static_cast<std::size_t>(hop - 1)].Sent, 5);
  }
  // The hops past it were stopped in their first request, or before it.
  EXPECT_GE(fakeicmp::GetCounters().sent, 3 * 5);
  EXPECT_LE(fakeicmp::GetCounters().sent, 3 * 5 + 3);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
}

TEST_F(RunTest, RoundsCountLossPerHopAndItsKind) {
  ScriptRoute(4, 4);
  // Hop 2 answers every other round; the later hops answer every one: the
  // router declines, the path loses nothing.
  std::vector<fakeicmp::Outcome> everyOther;
  for (int round = 0; round < 40; ++round) everyOther.push_back(round % 2 ? Silence() : Reply(RouterAt(2)));
  fakeicmp::SetScript(2, everyOther);
  RoundsHost host;
  trace::TraceRun run(host, host);
  run.Run(RoundsOf(4, 40));

  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  const rounds::HopView& lossy = HopIn(summary, 2);
  EXPECT_EQ(lossy.stats.sent, 40u);
  EXPECT_EQ(lossy.stats.received, 20u);
  EXPECT_DOUBLE_EQ(lossy.stats.loss_pct, 50.0);
  EXPECT_EQ(lossy.loss_kind, rounds::LossKind::Router);
  for (int hop : {1, 3, 4}) {
    EXPECT_EQ(HopIn(summary, hop).stats.received, 40u) << "hop " << hop;
    EXPECT_EQ(HopIn(summary, hop).loss_kind, rounds::LossKind::None) << "hop " << hop;
  }
  EXPECT_EQ(summary.Hops[1].Lost, 20);
  EXPECT_FALSE(summary.Rounds->messages[1].empty());  // what the lost requests said
}

TEST_F(RunTest, RoundsCancelledKeepTheRoundsSoFarAndTheRequestInFlightIsNotLost) {
  ScriptRoute(3, 3);
  // Hop 2's second request waits for an answer that never comes before the cancel.
  fakeicmp::SetScript(2, {Reply(RouterAt(2)), fakeicmp::Held(Reply(RouterAt(2)))});
  RoundsHost host;
  trace::TraceRun run(host, host);
  host.onUpdate = [&](const trace::RoundsProgress& progress) {
    const auto& held = progress.rounds.Hop(2).Stats();
    if (held.sent == 2 && held.inFlight == 1 && progress.rounds.Hop(1).Stats().received >= 3 &&
        progress.rounds.Hop(3).Stats().received >= 1)
      run.Cancel();
  };
  run.Run(RoundsOf(3, trace::kRoundsUntilCancelled));

  const trace::Summary& summary = run.LastSummary();
  EXPECT_EQ(host.end.outcome, trace::Outcome::Cancelled);
  EXPECT_FALSE(summary.Completed);
  ASSERT_TRUE(summary.Rounds);
  const rounds::HopView& hop2 = HopIn(summary, 2);
  EXPECT_EQ(hop2.stats.sent, 2u);
  EXPECT_EQ(hop2.stats.received, 1u);
  EXPECT_EQ(hop2.stats.in_flight, 1u);
  EXPECT_EQ(hop2.stats.loss_pct, 0.0);
  EXPECT_GE(HopIn(summary, 1).stats.received, 3u);
  EXPECT_EQ(summary.Hops.size(), 3u);
}

TEST_F(RunTest, RoundsWithoutAnyAnswerReportTheirLossAndEnd) {
  RoundsHost host;
  trace::TraceRun run(host, host);
  run.Run(RoundsOf(2, 3));  // no script: every request fails at once
  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  EXPECT_FALSE(summary.ReachedDestination);
  ASSERT_EQ(summary.Rounds->view.hops.size(), 2u);
  for (int hop : {1, 2}) {
    EXPECT_EQ(HopIn(summary, hop).stats.sent, 3u);
    EXPECT_DOUBLE_EQ(HopIn(summary, hop).stats.loss_pct, 100.0);
    EXPECT_TRUE(HopIn(summary, hop).address.empty());
  }
}

}  // namespace
