// The core in rounds: every hop probed once a round, the outcomes folded into
// the statistics on the run's thread, the hops past the destination stopped,
// a cancel ending with what the rounds so far found.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/trace/RunFixture.h"
#include "tests/trace/RoundsHost.h"
#include "trace/TraceRun.h"
#include "trace/rounds/RunRounds.h"

using namespace runtest;

namespace {

trace::Settings RoundsOf(int hops, int rounds) { return runtest::RoundsOf(kDestinationName, hops, rounds); }

const rounds::HopView& HopIn(const trace::Summary& summary, int hop) {
  return summary.Rounds->view.hops.at(static_cast<std::size_t>(hop - 1));
}

// Every case runs through the run's one rounds loop, with the scripted helper's prober.
class RoundsRunTest : public RunTest {};

// A request the test holds must wait for the test, not for its timeout.
trace::Settings HeldRoundsOf(int hops, int rounds) {
  trace::Settings settings = RoundsOf(hops, rounds);
  settings.timeout = testwait::kLimitMs;
  return settings;
}

// A name service whose reverse look-ups hang until the test opens it (or the
// wait limit passes: a fault must not hang the suite).
class HangingNames : public fakenames::TableNameService {
 public:
  bool Reverse(std::uint32_t address, std::string& name) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      opened_.wait_for(lock, testwait::kLimit, [this] { return open_; });
      --waiting_;
    }
    return TableNameService::Reverse(address, name);
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  int Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int waiting_ = 0;
};

// With names asked, a name service that does not answer holds up no round:
// the names come when it answers, during the run, for every address heard.
TEST_F(RoundsRunTest, RoundsGoOnWhileTheNameServiceHangsAndShowTheNamesOnceFound) {
  HangingNames hanging;
  hanging.AddForward(kDestinationName, kDestinationName, kDestination);
  hanging.AddReverse(kDestination, kDestinationName);
  hanging.AddReverse(RouterAt(1), "r1.lab");
  hanging.AddReverse(RouterAt(2), "r2.lab");
  fakenames::ScopedNameService scope(hanging);
  ScriptRoute(3, 3);
  RoundsHost host;
  trace::TraceRun run(host, host);
  trace::Settings settings = RoundsOf(3, trace::kRoundsUntilCancelled);
  settings.resolve = true;

  constexpr std::uint64_t kRoundsWhileHanging = 20;
  bool wentOnWhileHanging = false;
  bool namesDuringRun = false;
  const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
  host.Watch(run, [&](const trace::RoundsProgress& progress) {
    if (!wentOnWhileHanging) {
      bool allHops = true;
      for (int hop = 1; hop <= 3; ++hop) allHops = allHops && progress.rounds.Hop(hop).Stats().received >= kRoundsWhileHanging;
      // Every address is being asked, none has answered, and every hop went on.
      if (allHops && hanging.Waiting() == 3 && progress.names.empty()) {
        wentOnWhileHanging = true;
        hanging.Open();
      }
    } else if (progress.names.size() == 3) {
      namesDuringRun = true;
      run.Cancel();
    }
    if (std::chrono::steady_clock::now() > limit) {
      hanging.Open();
      run.Cancel();
    }
  });
  run.Run(settings);

  EXPECT_TRUE(wentOnWhileHanging);
  EXPECT_TRUE(namesDuringRun);
  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  using Names = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(summary.Rounds->names,
            (Names{{kDestination, kDestinationName}, {RouterAt(1), "r1.lab"}, {RouterAt(2), "r2.lab"}}));
  ASSERT_EQ(summary.Hops.size(), 3u);
  EXPECT_EQ(summary.Hops[0].HopName, "r1.lab");
  EXPECT_EQ(summary.Hops[2].HopName, kDestinationName);
  // Each address asked once, whatever the number of rounds and hops.
  EXPECT_EQ(hanging.ReverseCalls(), 3);
}

// Rounds on one flow: a hop answered by another router than before has a new
// route. Asked for every path, each round on a flow of its own: a hop behind
// a router that balances per flow is answered by its routers in turn, which
// is no change of route; both have their statistics and their names.
TEST_F(RoundsRunTest, RoundsRecordPathChangesOnOneFlowOnly) {
  const std::string other = "127.0.2.2";
  names_.AddReverse(RouterAt(2), "r2.lab");
  names_.AddReverse(other, "r2b.lab");
  struct Case {
    trace::Flows flows;
    std::uint64_t changes;
  };
  for (const Case& c : {Case{trace::Flows::One, 5}, Case{trace::Flows::All, 0}}) {
    SCOPED_TRACE(c.flows == trace::Flows::All ? "all paths" : "one flow");
    ResetHelper();
    ScriptRoute(3, 3);
    // Rounds 1 to 6: A B A B A B, then A.
    std::vector<fakeicmp::Outcome> turns;
    for (int round = 0; round < 7; ++round) turns.push_back(Reply(round % 2 ? other : RouterAt(2)));
    fakeicmp::SetScript(2, turns);
    RoundsHost host;
    trace::TraceRun run(host, host);
    trace::Settings settings = RoundsOf(3, 6);
    settings.flows = c.flows;
    settings.resolve = true;
    run.Run(settings);

    const trace::Summary& summary = run.LastSummary();
    ASSERT_TRUE(summary.Rounds);
    EXPECT_EQ(summary.Rounds->view.events_total, c.changes);
    EXPECT_EQ(summary.Rounds->view.events.size(), c.changes);
    const rounds::HopView& hop2 = HopIn(summary, 2);
    ASSERT_EQ(hop2.responders.size(), 2u);
    EXPECT_EQ(hop2.responders[0].stats.received, 3u);
    EXPECT_EQ(hop2.responders[1].stats.received, 3u);
    std::map<std::string, std::string> names(summary.Rounds->names.begin(), summary.Rounds->names.end());
    EXPECT_EQ(names[RouterAt(2)], "r2.lab");
    EXPECT_EQ(names[other], "r2b.lab");
  }
}

TEST_F(RoundsRunTest, RoundsRunsEveryHopNRoundsAndStopsPastTheDestination) {
  ScriptRoute(3, 3);
  // Past the destination nothing answers before the run stops the hops: a run
  // that did not would wait for them for ever.
  for (int ttl = 4; ttl <= 6; ++ttl)
    fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {fakeicmp::Held(Reply(kDestination))});
  RoundsHost host;
  trace::TraceRun run(host, host);
  host.Watch(run);
  run.Run(HeldRoundsOf(6, 5));

  const trace::Summary& summary = run.LastSummary();
  EXPECT_EQ(host.end.outcome, trace::Outcome::Completed);
  EXPECT_TRUE(summary.Completed);
  EXPECT_TRUE(summary.ReachedDestination);
  ASSERT_TRUE(summary.Rounds);
  EXPECT_GT(host.reads, 0);  // the front end read the rounds as they went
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

// A route that grows longer: the destination's hop is answered by a router
// from round 6 on and the destination answers one hop further. The hops past
// it, paused while it answered at hop 3, probe again and find it at hop 4;
// the move is among the path changes and the hops past hop 4 pause again.
TEST_F(RoundsRunTest, ADestinationThatMovesFurtherIsFoundAgain) {
  constexpr int kRounds = 20;
  ScriptRoute(3, 6);
  std::vector<fakeicmp::Outcome> third(5, Reply(kDestination, 5));
  third.push_back(Reply(RouterAt(3)));
  fakeicmp::SetScript(3, third);
  RoundsHost host;
  trace::TraceRun run(host, host);
  trace::Settings settings = RoundsOf(6, kRounds);
  settings.wait = 2;
  run.Run(settings);

  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  EXPECT_EQ(summary.Rounds->view.destination_hop, 4);
  ASSERT_EQ(summary.Rounds->view.hops.size(), 4u);
  EXPECT_EQ(HopIn(summary, 3).address, RouterAt(3));
  EXPECT_EQ(HopIn(summary, 4).address, kDestination);
  EXPECT_GT(HopIn(summary, 4).stats.received, 1u) << "hop 4 probed again";
  bool moved = false;
  for (const rounds::PathChangeView& change : summary.Rounds->view.events) {
    if (change.from_hop == 0) continue;
    EXPECT_EQ(change.from_hop, 3);
    EXPECT_EQ(change.hop, 4);
    EXPECT_EQ(change.new_address, kDestination);
    moved = true;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(summary.Hops.size(), 4u);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
}

TEST_F(RoundsRunTest, RoundsCountLossPerHopAndItsKind) {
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

// A front end reads the rounds on its own clock, and the run is not woken to
// tell it: losses at hops that are not the destination's wake nobody, and
// the reads still see them come.
TEST_F(RoundsRunTest, LossesAwayFromTheDestinationWakeNobodyAndTheReadsSeeThem) {
  for (std::uint8_t ttl = 1; ttl <= 3; ++ttl) fakeicmp::SetScript(ttl, {Silence()});
  RoundsHost host;
  trace::TraceRun run(host, host);
  trace::Settings settings = RoundsOf(3, trace::kRoundsUntilCancelled);
  settings.timeout = 20;
  settings.wait = 20;  // a few outcomes a hop, far from a queue that wakes the run
  std::optional<int> wakesAtStart;
  std::optional<int> wakesWhenSeen;
  std::uint64_t lastChanges = 0;
  bool changesGrew = true;
  const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
  host.Watch(run, [&](const trace::RoundsProgress& progress) {
    if (!wakesAtStart) wakesAtStart = host.wakes.load();
    changesGrew = changesGrew && progress.changes >= lastChanges;
    lastChanges = progress.changes;
    bool seen = true;
    for (int hop = 1; hop <= 3; ++hop) {
      const rounds::AnswerStats& stats = progress.rounds.Hop(hop).Stats();
      seen = seen && stats.received == 0 && stats.Settled() >= 3;
    }
    if (seen && !wakesWhenSeen) wakesWhenSeen = host.wakes.load();
    if (wakesWhenSeen || std::chrono::steady_clock::now() > limit) run.Cancel();
  });
  run.Run(settings);

  ASSERT_TRUE(wakesWhenSeen);
  EXPECT_EQ(*wakesWhenSeen, *wakesAtStart);
  EXPECT_TRUE(changesGrew);
  EXPECT_GT(lastChanges, 0u);
}

TEST_F(RoundsRunTest, RoundsCancelledKeepTheRoundsSoFarAndTheRequestInFlightIsNotLost) {
  ScriptRoute(3, 3);
  // Hop 2's second request waits for an answer that never comes before the cancel.
  fakeicmp::SetScript(2, {Reply(RouterAt(2)), fakeicmp::Held(Reply(RouterAt(2)))});
  RoundsHost host;
  trace::TraceRun run(host, host);
  host.Watch(run, [&](const trace::RoundsProgress& progress) {
    const auto& held = progress.rounds.Hop(2).Stats();
    if (held.sent == 2 && held.inFlight == 1 && progress.rounds.Hop(1).Stats().received >= 3 &&
        progress.rounds.Hop(3).Stats().received >= 1)
      run.Cancel();
  });
  run.Run(HeldRoundsOf(3, trace::kRoundsUntilCancelled));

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

TEST_F(RoundsRunTest, RoundsWithoutAnyAnswerReportTheirLossAndEnd) {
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

// However many hops, all their requests are sent from one thread, through
// one prober.
TEST_F(RoundsRunTest, RoundsOfEveryHopGoOutFromOneThreadThroughOneProber) {
  constexpr int kHops = 12;
  ScriptRoute(kHops, kHops);
  RoundsHost host;
  trace::TraceRun run(host, host);
  run.Run(RoundsOf(kHops, 4));
  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  ASSERT_EQ(summary.Rounds->view.hops.size(), static_cast<std::size_t>(kHops));
  for (int hop = 1; hop <= kHops; ++hop) EXPECT_EQ(HopIn(summary, hop).stats.received, 4u) << "hop " << hop;
  EXPECT_EQ(fakeicmp::GetCounters().senderThreads, 1);
  EXPECT_EQ(fakeicmp::GetCounters().probers, 1);
  // No hop opened a handle of its own.
  EXPECT_EQ(fakeicmp::GetCounters().created, 1);  // the run's own echo client, which resolved
  EXPECT_EQ(fakeicmp::GetCounters().probersOpen, 0);
}

}  // namespace
