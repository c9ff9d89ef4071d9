// Whose loss it is, from the counts of the hops of a run: hand-made cases, and
// runs drawn from a lab-like route with independent drops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trace/rounds/LossKind.h"

namespace {

using rounds::LossCounts;
using rounds::LossKind;

constexpr LossKind N = LossKind::None;
constexpr LossKind R = LossKind::Router;
constexpr LossKind P = LossKind::Path;
constexpr LossKind U = LossKind::Undetermined;

// settled, lost; answered when something came back.
LossCounts Hop(std::uint64_t settled, std::uint64_t lost) { return LossCounts{settled, lost, lost < settled}; }

struct KindCase {
  const char* name;
  std::vector<LossCounts> hops;
  std::vector<LossKind> kinds;
};

const KindCase kKindCases[] = {
    {"no loss", {Hop(10, 0), Hop(10, 0), Hop(10, 0)}, {N, N, N}},
    {"nothing settled yet", {Hop(0, 0), Hop(0, 0)}, {N, N}},
    {"a rate-limiting router, the later hops answer",
     {Hop(10, 0), Hop(10, 5), Hop(10, 0), Hop(10, 0)}, {N, R, N, N}},
    {"one loss that nothing later shares is not yet a router's", {Hop(10, 1), Hop(10, 0), Hop(10, 0)}, {U, N, N}},
    {"loss from hop 3 on", {Hop(100, 0), Hop(100, 0), Hop(100, 30), Hop(100, 30), Hop(100, 30)}, {N, N, P, P, P}},
    {"loss from hop 3 on, ten rounds in", {Hop(10, 0), Hop(10, 0), Hop(10, 3), Hop(10, 3), Hop(10, 3)},
     {N, N, U, U, P}},
    {"path loss, the shares drawn apart by chance",
     {Hop(100, 0), Hop(100, 40), Hop(100, 33), Hop(100, 36)}, {N, P, P, P}},
    {"rate limit clearly above a little later loss",
     {Hop(20, 0), Hop(20, 8), Hop(20, 1), Hop(20, 1)}, {N, R, U, P}},
    {"thin evidence is undetermined", {Hop(10, 2), Hop(10, 1), Hop(10, 1)}, {U, U, P}},
    // The router declines 30 %, its next hop loses nothing, and loss on the
    // path starts two hops later: the later loss is no sign that the
    // router's is the path's.
    {"a declining router before later path loss, ten rounds in",
     {Hop(10, 0), Hop(10, 3), Hop(10, 0), Hop(10, 0), Hop(10, 3), Hop(10, 3)}, {N, U, N, N, U, P}},
    {"a declining router before later path loss, fifty rounds in",
     {Hop(50, 0), Hop(50, 15), Hop(50, 0), Hop(50, 0), Hop(50, 15), Hop(50, 15)}, {N, R, N, N, U, P}},
    {"a router that never answers", {Hop(10, 0), Hop(10, 10), Hop(10, 0)}, {N, R, N}},
    // A hop that never answered tells nothing of the path: hop 1's loss is
    // compared with hop 3 only.
    {"a silent hop in between is no evidence", {Hop(100, 30), Hop(100, 100), Hop(100, 30)}, {P, R, P}},
    {"the destination's loss is the path's", {Hop(10, 0), Hop(10, 0), Hop(10, 2)}, {N, N, P}},
    {"beyond the last answering hop nothing answers",
     {Hop(10, 0), Hop(10, 2), Hop(10, 10), Hop(10, 10)}, {N, P, P, P}},
    {"the start of path loss that also declines answers",
     {Hop(200, 0), Hop(200, 100), Hop(200, 40), Hop(200, 40)}, {N, R, P, P}},
    {"requests in flight are not counted", {Hop(3, 0), Hop(0, 0), Hop(3, 0)}, {N, N, N}},
};

TEST(ClassifyLoss, Cases) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const std::vector<LossKind> kinds = rounds::ClassifyLoss(c.hops);
    ASSERT_EQ(kinds.size(), c.kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
      EXPECT_EQ(rounds::LossKindName(kinds[i]), rounds::LossKindName(c.kinds[i])) << "hop " << i + 1;
  }
}

// Where loss on the path starts: the first hop of each stretch of "path"
// hops, a stretch ended only by a hop that answered and lost nothing.
TEST(ClassifyLoss, PathLossStarts) {
  struct StartCase {
    const char* name;
    std::vector<LossCounts> hops;
    std::vector<LossKind> kinds;
    std::vector<bool> starts;
  };
  const StartCase cases[] = {
      {"no loss", {Hop(10, 0), Hop(10, 0)}, {N, N}, {false, false}},
      {"loss from hop 3 on", {Hop(10, 0), Hop(10, 0), Hop(10, 3), Hop(10, 3)}, {N, N, P, P}, {false, false, true, false}},
      {"a declining router before the path's loss",
       {Hop(10, 0), Hop(10, 5), Hop(10, 3), Hop(10, 3)}, {N, R, P, P}, {false, false, true, false}},
      {"a silent hop and one not yet known go on with the stretch",
       {Hop(10, 3), Hop(10, 10), Hop(10, 3), Hop(10, 3), Hop(10, 3)}, {P, R, U, P, P}, {true, false, false, false, false}},
      {"a lossless hop ends it: a second start",
       {Hop(10, 3), Hop(10, 0), Hop(10, 3), Hop(10, 3)}, {P, N, P, P}, {true, false, true, false}},
      {"not yet known before the first path hop", {Hop(10, 0), Hop(10, 3), Hop(10, 3)}, {N, U, P}, {false, false, true}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rounds::PathLossStarts(c.hops, c.kinds), c.starts);
  }
}

TEST(ClassifyLoss, Names) {
  EXPECT_EQ(rounds::LossKindName(N), "none");
  EXPECT_EQ(rounds::LossKindName(R), "router");
  EXPECT_EQ(rounds::LossKindName(P), "path");
  EXPECT_EQ(rounds::LossKindName(U), "undetermined");
}

TEST(ClassifyLoss, OneSidedZ) {
  EXPECT_NEAR(rounds::OneSidedZ(0.025), 1.95996, 1e-4);
  EXPECT_NEAR(rounds::OneSidedZ(0.01), 2.32635, 1e-4);
  EXPECT_NEAR(rounds::OneSidedZ(0.0005), 3.29053, 1e-4);
}

// A small generator of its own, so that the drawn runs are the same on every
// standard library.
struct Draw {
  std::uint64_t state;
  bool Percent(unsigned pct) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % 100 < pct;
  }
};

// A lab-like route of 6 hops, the 6th the destination: router 2 answers only
// 60 % of the time (its rate limit), router 3 drops 30 % of what it forwards,
// so hops 4 to 6 lose 30 % each, independently.
struct Route {
  std::vector<unsigned> answerLossPct;  // declined by the router itself
  std::vector<unsigned> pathLossPct;    // lost on the way to the hop
};

std::vector<LossCounts> DrawRun(const Route& route, int rounds, std::uint64_t seed) {
  Draw draw{seed};
  std::vector<LossCounts> hops(route.answerLossPct.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t h = 0; h < hops.size(); ++h) {
      ++hops[h].settled;
      const bool lost = draw.Percent(route.pathLossPct[h]) || draw.Percent(route.answerLossPct[h]);
      if (lost)
        ++hops[h].lost;
      else
        hops[h].answered = true;
    }
  return hops;
}

// How often the drawn runs come out right, and at most how often wrong, in
// percent of the runs, per true kind. A decided kind is rarely wrong (each
// test errs about 1 % of the time; at ten rounds the normal curve is a rough
// stand-in for the counts and errs more); until the evidence decides, the
// hop reads undetermined. The rate-limited router (40 % declined) is
// recognised within some 20 rounds, the path's 30 % within some 100 to 300
// (every later hop must show that it continues).
struct DrawnCase {
  int rounds;
  int routerRightPct;
  int pathRightPct;
  int wrongPct;
};

const DrawnCase kDrawnCases[] = {{10, 10, 0, 6}, {20, 60, 0, 2}, {30, 90, 5, 2}, {100, 99, 50, 1}, {300, 99, 95, 1}};

TEST(ClassifyLoss, DrawnRunsOfALabRoute) {
  const Route route{{0, 40, 0, 0, 0, 0}, {0, 0, 0, 30, 30, 30}};
  const std::vector<LossKind> truth = {N, R, N, P, P, P};
  for (const DrawnCase& c : kDrawnCases) {
    SCOPED_TRACE(std::to_string(c.rounds) + " rounds");
    constexpr int kRuns = 400;
    std::vector<int> right(truth.size(), 0), wrong(truth.size(), 0);
    for (int run = 0; run < kRuns; ++run) {
      const std::vector<LossKind> kinds = rounds::ClassifyLoss(DrawRun(route, c.rounds, 1000 + run));
      for (std::size_t h = 0; h < truth.size(); ++h) {
        right[h] += kinds[h] == truth[h];
        wrong[h] += kinds[h] != truth[h] && kinds[h] != U;
      }
    }
    for (std::size_t h = 0; h < truth.size(); ++h) {
      const int pct = right[h] * 100 / kRuns;
      if (truth[h] == N) {
        EXPECT_EQ(pct, 100) << "hop " << h + 1;  // a hop without loss is never wrong
        continue;
      }
      EXPECT_LE(wrong[h] * 100, c.wrongPct * kRuns) << "hop " << h + 1;
      if (truth[h] == R) {
        EXPECT_GE(pct, c.routerRightPct) << "hop " << h + 1;
      } else if (h + 1 < truth.size()) {  // the destination's hop has nothing to compare with
        EXPECT_GE(pct, c.pathRightPct) << "hop " << h + 1;
      }
    }
  }
}

}  // namespace
