// A whole run: the destination's hop bounds the report, path changes are kept
// within their bound, and the view carries everything as plain values.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "trace/rounds/RunRounds.h"

namespace {

using rounds::Answer;
using rounds::RunRounds;
using rounds::TimePoint;

// The same argument yields an equal time point, so a time read back from the view can be compared
// exactly with the one passed in.
TimePoint At(int second) { return TimePoint{} + std::chrono::seconds(1'700'000'000 + second); }

// The defaults make an ordinary router's answer of 1 ms. Tests pass the third argument only where
// the answer comes from the destination.
Answer From(const char* address, double rtt = 1, bool destination = false) { return Answer{rtt, address, destination}; }

// A destination answers at its own hop and at the ones beyond it, and answers may arrive in any
// order. Here 6 comes first, 5 lowers the bound and 7 must not raise it again.
TEST(RunRounds, TheDestinationsLowestHopEndsTheReport) {
  RunRounds run(8);
  EXPECT_EQ(run.LastHop(), 0);
  run.Sent(1, 0, At(0));
  run.Sent(3, 0, At(0));
  EXPECT_EQ(run.LastHop(), 3);  // not reached yet: as far as requests went
  run.Answered(6, 0, At(0), From("10.0.0.9", 3, true));
  run.Answered(5, 0, At(0), From("10.0.0.9", 3, true));
  run.Answered(7, 0, At(0), From("10.0.0.9", 3, true));
  EXPECT_EQ(run.DestinationHop(), 5);
  EXPECT_EQ(run.LastHop(), 5);
  // Hops 6 and 7 were answered too but lie beyond the destination's lowest hop, so the view leaves
  // them out.
  EXPECT_EQ(run.View().hops.size(), 5u);
  EXPECT_EQ(run.View().destination_hop, 5);
}

// A hop that could not be probed sent nothing, and the report still covers
// it; but not beyond the destination's hop.
TEST(RunRounds, HopsThatCouldNotBeProbedStayInTheReport) {
  RunRounds run(8);
  run.Sent(1, 0, At(0));
  run.Unprobed(4);
  run.Unprobed(2);
  run.Unprobed(9);  // outside the run
  EXPECT_EQ(run.LastHop(), 4);
  const rounds::RunView view = run.View();
  ASSERT_EQ(view.hops.size(), 4u);
  EXPECT_EQ(view.hops[3].hop, 4);
  EXPECT_EQ(view.hops[3].stats.sent, 0u);
  run.Sent(6, 0, At(0));
  EXPECT_EQ(run.LastHop(), 6);
  run.Answered(3, 0, At(0), From("10.0.0.9", 3, true));
  EXPECT_EQ(run.LastHop(), 3);
}

// The destination moves when the route changes its length: a router that
// answers its hop (or rounds lost there in a row) starts the search beyond,
// and the next hop beyond that the destination answers is where it is now;
// a router's hop that it answers instead is where it is when the route got
// shorter. Each move is told among the path changes.
TEST(RunRounds, TheDestinationMovesWithTheLengthOfTheRoute) {
  constexpr const char* kDestination = "10.0.0.9";
  RunRounds run(8);
  // Round 1: hop 4's answer comes before hop 3's, as the first answers may.
  run.Answered(2, 1, At(1), From("10.0.2.2"));
  run.Answered(4, 1, At(1), From(kDestination, 3, true));
  run.Answered(3, 1, At(1), From(kDestination, 3, true));
  EXPECT_EQ(run.DestinationHop(), 3);
  EXPECT_FALSE(run.SeekingDestination());
  EXPECT_EQ(run.PathChangesTotal(), 0u) << "the first answers in another order are no move";
  // Round 2: hop 3 is a router now; hop 4 has not answered since.
  run.Answered(3, 2, At(2), From("10.0.3.2"));
  EXPECT_TRUE(run.SeekingDestination());
  EXPECT_EQ(run.DestinationHop(), 3);
  run.Answered(5, 2, At(2), From(kDestination, 3, true));
  EXPECT_FALSE(run.SeekingDestination());
  EXPECT_EQ(run.DestinationHop(), 5);
  EXPECT_EQ(run.LastHop(), 5);
  // Round 3: shorter again, the destination at hop 2 where a router was.
  run.Answered(2, 3, At(3), From(kDestination, 3, true));
  EXPECT_EQ(run.DestinationHop(), 2);
  const rounds::RunView view = run.View();
  EXPECT_EQ(view.hops.size(), 2u);
  std::vector<std::pair<int, int>> moves;
  for (const rounds::PathChangeView& change : view.events)
    if (change.from_hop != 0) {
      moves.emplace_back(change.from_hop, change.hop);
      EXPECT_EQ(change.new_address, kDestination);
    }
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{3, 5}, {5, 2}}));
  // Hop 3's new router and hop 2's destination are path changes of their own.
  EXPECT_EQ(view.events.size(), 4u);
}

// The hops probed again answer in any order: the move goes to the lowest hop
// the destination answers at, and one back to where it was is none.
TEST(RunRounds, AMoveGoesToTheLowestHopFound) {
  constexpr const char* kDestination = "10.0.0.9";
  RunRounds run(8);
  for (int hop = 3; hop <= 6; ++hop) run.Answered(hop, 1, At(1), From(kDestination, 3, true));
  run.Answered(3, 2, At(2), From("10.0.3.2"));
  run.Answered(6, 2, At(2), From(kDestination, 3, true));
  run.Answered(4, 2, At(2), From(kDestination, 3, true));
  EXPECT_EQ(run.DestinationHop(), 4);
  ASSERT_EQ(run.PathChanges().back().fromHop, 3);
  EXPECT_EQ(run.PathChanges().back().hop, 4);
  // Lost three times in a row at hop 4, found at 5, then at 4 again: no move.
  for (std::uint64_t round = 3; round < 3 + rounds::kLostBeforeSearch; ++round) run.Lost(4, round, At(3));
  ASSERT_TRUE(run.SeekingDestination());
  const std::uint64_t total = run.PathChangesTotal();
  run.Answered(5, 6, At(6), From(kDestination, 3, true));
  EXPECT_EQ(run.DestinationHop(), 5);
  EXPECT_EQ(run.PathChangesTotal(), total + 1);
  run.Answered(4, 6, At(6), From(kDestination, 3, true));
  EXPECT_EQ(run.DestinationHop(), 4);
  EXPECT_EQ(run.PathChangesTotal(), total);
}

TEST(RunRounds, RoundsLostInARowAtTheDestinationsHopStartTheSearch) {
  RunRounds run(4);
  run.Answered(2, 1, At(1), From("10.0.0.9", 3, true));
  for (int round = 2; round < 2 + rounds::kLostBeforeSearch; ++round) {
    EXPECT_FALSE(run.SeekingDestination()) << round;
    run.Lost(2, static_cast<std::uint64_t>(round), At(round));
  }
  EXPECT_TRUE(run.SeekingDestination());
  // Answering at its hop again ends the search where it was.
  run.Answered(2, 9, At(9), From("10.0.0.9", 3, true));
  EXPECT_FALSE(run.SeekingDestination());
  EXPECT_EQ(run.DestinationHop(), 2);
  EXPECT_EQ(run.PathChangesTotal(), 0u);
  // A loss between answers does not.
  run.Lost(2, 10, At(10));
  run.Answered(2, 11, At(11), From("10.0.0.9", 3, true));
  run.Lost(2, 12, At(12));
  EXPECT_FALSE(run.SeekingDestination());
}

// A run of 3 hops takes numbers 1 to 3. The calls use 0, 4 and -1, and none may touch a hop or
// fail.
TEST(RunRounds, HopsOutsideTheRunAreIgnored) {
  RunRounds run(3);
  run.Sent(0, 0, At(0));
  run.Sent(4, 0, At(0));
  EXPECT_FALSE(run.Answered(4, 0, At(0), From("a")));
  run.Lost(-1, 0, At(0));
  // Had hop 4 been counted or clamped to 3, this would no longer be 0.
  EXPECT_EQ(run.LastHop(), 0);
}

TEST(RunRounds, PathChangesAreRecordedAndBounded) {
  RunRounds run(2, rounds::kRecentSamples, 3);
  run.Answered(2, 0, At(0), From("a"));
  // Round 0 made "a" the address; odd rounds answer "b" and even ones "a", so each of these five
  // rounds is a change.
  for (int round = 1; round <= 5; ++round) run.Answered(2, round, At(round), From(round % 2 ? "b" : "a"));
  EXPECT_EQ(run.PathChangesTotal(), 5u);
  ASSERT_EQ(run.PathChanges().size(), 3u);
  // With a bound of 3 the oldest changes go first: rounds 1 and 2 are dropped and 3 to 5 stay,
  // while the total still counts 5.
  EXPECT_EQ(run.PathChanges().front().round, 3u);
  EXPECT_EQ(run.PathChanges().back().round, 5u);
  const rounds::RunView view = run.View();
  ASSERT_EQ(view.events.size(), 3u);
  EXPECT_EQ(view.events_total, 5u);
  EXPECT_EQ(view.events.back().hop, 2);
  EXPECT_EQ(view.events.back().time, At(5));
  EXPECT_EQ(view.events.back().old_address, "a");
  EXPECT_EQ(view.events.back().new_address, "b");
}

// Requests on flows of their own: routers answering a hop in turn change no
// route; each is still a responder of the hop, the latest its address.
TEST(RunRounds, PathChangesIgnoredAreNeitherKeptNorCounted) {
  RunRounds run(2);
  // Called before the first outcome, so the whole run is covered.
  run.IgnorePathChanges();
  run.Answered(2, 0, At(0), From("a"));
  for (int round = 1; round <= 5; ++round)
    EXPECT_EQ(run.Answered(2, round, At(round), From(round % 2 ? "b" : "a")), std::nullopt);
  EXPECT_EQ(run.PathChangesTotal(), 0u);
  EXPECT_TRUE(run.PathChanges().empty());
  const rounds::RunView view = run.View();
  EXPECT_TRUE(view.events.empty());
  EXPECT_EQ(view.events_total, 0u);
  ASSERT_EQ(view.hops.size(), 2u);
  ASSERT_EQ(view.hops[1].responders.size(), 2u);
  // "a" answered rounds 0, 2 and 4, "b" rounds 1, 3 and 5.
  EXPECT_EQ(view.hops[1].responders[0].stats.received, 3u);
  EXPECT_EQ(view.hops[1].responders[1].stats.received, 3u);
  EXPECT_EQ(view.hops[1].address, "b");
}

// Three hops with one trait each: hop 1 has rising times, hop 2 loses every other request, and hop
// 3, the destination, changes its address halfway. The view is then checked hop by hop, with hop n
// at index n - 1.
TEST(RunRounds, TheViewCarriesStatisticsSamplesRespondersAndKinds) {
  RunRounds run(3);
  for (int round = 0; round < 10; ++round) {
    for (int hop = 1; hop <= 3; ++hop) run.Sent(hop, round, At(round));
    run.Answered(1, round, At(round), From("10.77.1.2", 1 + round));
    if (round % 2)
      run.Lost(2, round, At(round));  // declines every other answer
    else
      run.Answered(2, round, At(round), From("10.77.2.2", 2));
    run.Answered(3, round, At(round), From(round < 5 ? "10.77.3.2" : "10.77.9.2", 3, true));
  }
  // Hop 1 now has 11 sent but 10 settled, which shows up in the counts and not in the loss.
  run.Sent(1, 10, At(10));  // in flight: not lost

  const rounds::RunView view = run.View();
  ASSERT_EQ(view.hops.size(), 3u);
  const rounds::HopView& first = view.hops[0];
  EXPECT_EQ(first.hop, 1);
  EXPECT_EQ(first.address, "10.77.1.2");
  EXPECT_EQ(first.stats.sent, 11u);
  EXPECT_EQ(first.stats.in_flight, 1u);
  EXPECT_DOUBLE_EQ(first.stats.loss_pct, 0);
  EXPECT_EQ(first.stats.best, 1.0);
  EXPECT_EQ(first.stats.worst, 10.0);
  EXPECT_EQ(first.stats.last, 10.0);
  // The times are 1 to 10 ms, so the mean is 55 / 10 and each step between neighbours is 1.
  EXPECT_EQ(first.stats.avg, 5.5);
  EXPECT_EQ(first.stats.jitter, 1.0);
  EXPECT_EQ(first.stats.jitter_avg, 1.0);
  EXPECT_EQ(first.stats.jitter_max, 1.0);
  EXPECT_EQ(first.loss_kind, rounds::LossKind::None);
  // Samples are made by outcomes; the request in flight has none yet.
  ASSERT_EQ(first.samples.size(), 10u);
  EXPECT_EQ(first.samples.front().time, At(0));
  EXPECT_EQ(first.samples.back().rtt_ms, 10.0);

  const rounds::HopView& second = view.hops[1];
  EXPECT_DOUBLE_EQ(second.stats.loss_pct, 50);
  // Hop 2 lost 5 of 10 while hop 3 behind it lost none. Loss on the path would have shown at hop 3
  // as well.
  EXPECT_EQ(second.loss_kind, rounds::LossKind::Router);
  // The last outcome of hop 2 is round 9, an odd one, so it was lost.
  EXPECT_FALSE(second.samples.back().rtt_ms);

  const rounds::HopView& third = view.hops[2];
  EXPECT_EQ(third.address, "10.77.9.2");
  ASSERT_EQ(third.responders.size(), 2u);
  EXPECT_EQ(third.responders[0].address, "10.77.3.2");
  EXPECT_EQ(third.responders[0].stats.received, 5u);
  EXPECT_EQ(third.responders[1].address, "10.77.9.2");
  // All ten times are 3 ms, so any deviation reported has to be 0.
  EXPECT_FALSE(third.stats.stdev.has_value() && *third.stats.stdev != 0);
  // Only hop 3 changed its address, in round 5. The losses at hop 2 lie between answers of the
  // same router and make no event.
  ASSERT_EQ(view.events.size(), 1u);
  EXPECT_EQ(view.events[0].hop, 3);
  EXPECT_EQ(view.events[0].round, 5u);
}

}  // namespace
