// Rounds through the lab's real routers, with the built program: loss on the
// path after a lossy router, a router that rate-limits its own answers, and a
// route switched during a run. The lab of these tests: a router that drops a
// share of what it forwards (LAB_LOSSY K:PCT), an earlier router that sends
// only so many time-exceeded a second (LAB_RATELIMIT K:PER_SECOND), and a
// bypass past a later router (LAB_BYPASS K) that `lab.sh reroute` switches to.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/WaitLimit.h"
#include "tests/cli/ChildProcess.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif
#ifndef HALVORO_LAB_SCRIPT
#error "HALVORO_LAB_SCRIPT must name lab.sh"
#endif

namespace {

using nlohmann::json;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Echo requests this network namespace (the lab's client) has sent: the
// OutEchos column of the kernel's ICMP counters.
long OutEchoes() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Icmp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "OutEchos") return std::stol(value);
  }
  return -1;
}

bool EchoesReach(long count) {
  return testwait::Eventually([count] { return OutEchoes() >= count; });
}

// "K:N" as its two numbers.
std::pair<int, int> Pair(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return {0, 0};
  return {std::stoi(text.substr(0, colon)), std::stoi(text.substr(colon + 1))};
}

class LabRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    lossy_ = Pair(Env("LAB_LOSSY"));
    limited_ = Pair(Env("LAB_RATELIMIT"));
    if (lossy_.first == 0 || limited_.first == 0 || Env("LAB_BYPASS").empty())
      GTEST_SKIP() << "the lab has no lossy, rate-limited or bypassed router";
  }

  static std::vector<std::string> Argv(const std::vector<std::string>& options) {
    const lab::Facts& lab = lab::Get();
    std::vector<std::string> argv = {HALVORO_TRACE_BIN, "-m", std::to_string(lab.routers + 3), "--json"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(lab.dest);
    return argv;
  }

  // The document of a run in rounds that ran to its end.
  static json Rounds(const std::vector<std::string>& options) {
    std::string out, err;
    const int status = clitest::RunToEnd(Argv(options), &out, &err);
    EXPECT_EQ(status, 0) << err;
    return json::parse(out, nullptr, false);
  }

  std::pair<int, int> lossy_, limited_;
};

// Lost requests of a hop must be a binomial count of its settled ones at the
// lab's rate: within 4.5 standard deviations (a wrong failure about once in
// 150,000 hops).
void ExpectBinomial(const json& hop, double rate) {
  const double settled = hop["sent"].get<double>() - hop["in_flight"].get<double>();
  const double lost = settled - hop["received"].get<double>();
  const double spread = 4.5 * std::sqrt(settled * rate * (1 - rate));
  EXPECT_NEAR(lost, settled * rate, spread) << "hop " << hop["hop"] << ": " << lost << " of " << settled;
}

double Settled(const json& hop) { return hop["sent"].get<double>() - hop["in_flight"].get<double>(); }
double LostShare(const json& hop) { return (Settled(hop) - hop["received"].get<double>()) / Settled(hop); }

// How clearly a later hop lost less than this one: the largest one-sided z of
// the two shares over the later hops (0 without any).
double ClearestDrop(const json& hops, std::size_t index) {
  double clearest = 0;
  for (std::size_t later = index + 1; later < hops.size(); ++later) {
    const double n = Settled(hops[index]), m = Settled(hops[later]);
    const double a = LostShare(hops[index]), b = LostShare(hops[later]);
    const double pooled = (a * n + b * m) / (n + m);
    const double spread = std::sqrt(pooled * (1 - pooled) * (1 / n + 1 / m));
    if (spread > 0) clearest = std::max(clearest, (a - b) / spread);
  }
  return clearest;
}

TEST_F(LabRounds, LossPastTheLossyRouterIsThePathsAtItsRate) {
  const lab::Facts& lab = lab::Get();
  const json document = Rounds({"-c", "400", "-w", "50", "-z", "5"});
  ASSERT_FALSE(document.is_discarded());
  const int destinationHop = lab.routers + 1;
  ASSERT_EQ(document["destination_hop"], destinationHop);
  ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(destinationHop));
  const double rate = lossy_.second / 100.0;
  for (const json& hop : document["hops"]) {
    const int number = hop["hop"];
    EXPECT_EQ(hop["sent"], 400) << number;
    if (number == limited_.first) continue;  // declines answers of its own
    if (number <= lossy_.first) {
      // The lossy router's own hop is not forwarded through it.
      EXPECT_EQ(hop["loss_pct"], 0.0) << hop.dump();
      EXPECT_EQ(hop["loss_kind"], "none") << number;
    } else {
      ExpectBinomial(hop, rate);
      // The same loss continues to the destination: the path's. Chance alone
      // makes a later hop's share clearly smaller about once in a hundred
      // (the rule's own error); only then may a hop be called the router's.
      const double drop = ClearestDrop(document["hops"], static_cast<std::size_t>(number - 1));
      if (number == destinationHop || drop < 2.0) {
        EXPECT_EQ(hop["loss_kind"], "path") << number << " " << drop;
      } else if (hop["loss_kind"] == "router") {
        EXPECT_GT(drop, 2.3) << number;
      }
    }
  }
  // The loss starts at the hop after the lossy router: the first hop after it
  // that reads "path" (that one, but for the rule's own error) is marked, the
  // later ones keep their kind unmarked.
  int start = 0;
  for (const json& hop : document["hops"]) {
    const int number = hop["hop"];
    if (start == 0 && number > lossy_.first && hop["loss_kind"] == "path") start = number;
    EXPECT_EQ(hop["path_loss_start"], number == start) << number << " " << hop["loss_kind"];
  }
  EXPECT_NE(start, 0);
}

// The milliseconds of the day of a sample's time ("...THH:MM:SS.mmmZ").
long MsOfDay(const std::string& time) {
  const auto t = time.find('T');
  if (t == std::string::npos || time.size() < t + 13) return -1;
  const std::string clock = time.substr(t + 1, 12);
  return ((std::stol(clock.substr(0, 2)) * 60 + std::stol(clock.substr(3, 2))) * 60 + std::stol(clock.substr(6, 2))) *
             1000 +
         std::stol(clock.substr(9, 3));
}

// Under loss every hop keeps its pace: its next request goes a pause after
// the one before, answered or not, so each hop sends every round and none of
// its requests lie a timeout apart (as they would if each waited for the one
// before to be lost).
TEST_F(LabRounds, EveryHopSendsEveryRoundAPauseApartUnderLoss) {
  const lab::Facts& lab = lab::Get();
  constexpr int kRounds = 40;
  const json document = Rounds({"-c", std::to_string(kRounds), "-z", "100", "-w", "2000"});
  ASSERT_FALSE(document.is_discarded());
  ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(lab.routers + 1));
  double lostPastTheLossyRouter = 0;
  for (const json& hop : document["hops"]) {
    const int number = hop["hop"];
    EXPECT_EQ(hop["sent"], kRounds) << number;
    EXPECT_EQ(hop["in_flight"], 0) << number;
    if (number > lossy_.first) lostPastTheLossyRouter += Settled(hop) - hop["received"].get<double>();
    const json& samples = hop["samples"];
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kRounds)) << number;
    // In the order sent (they are kept in the order they ended).
    std::vector<std::pair<int, long>> sent;
    for (const json& sample : samples) sent.emplace_back(sample["round"].get<int>(), MsOfDay(sample["time"]));
    std::sort(sent.begin(), sent.end());
    long widest = 0;
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].first, sent[i - 1].first + 1) << "hop " << number;
      long gap = sent[i].second - sent[i - 1].second;
      if (gap < -43200000) gap += 86400000;  // past midnight
      widest = std::max(widest, gap);
    }
    EXPECT_LT(widest, 1000) << "hop " << number << ": requests " << widest << " ms apart";
  }
  // The lossy router did lose some of them: the pace was kept under loss.
  EXPECT_GT(lostPastTheLossyRouter, 0);
}

TEST_F(LabRounds, ARouterThatRateLimitsItsAnswersIsMarkedAsTheRouters) {
  // Each hop asks every few ms, far more often than the router answers.
  const json document = Rounds({"-c", "100", "-w", "50", "-z", "5"});
  ASSERT_FALSE(document.is_discarded());
  const json& limited = document["hops"].at(static_cast<std::size_t>(limited_.first - 1));
  EXPECT_GT(limited["loss_pct"].get<double>(), 10.0) << limited.dump();
  EXPECT_EQ(limited["loss_kind"], "router");
  // The hops after it up to the lossy router answer every request.
  for (int hop = limited_.first + 1; hop <= lossy_.first; ++hop) {
    const json& later = document["hops"].at(static_cast<std::size_t>(hop - 1));
    EXPECT_EQ(later["received"], later["sent"]) << later.dump();
  }
}

TEST_F(LabRounds, ASwitchedRouteIsRecordedAsAPathChange) {
  const lab::Facts& lab = lab::Get();
  const int bypassed = std::stoi(Env("LAB_BYPASS"));
  // Rounds until stopped; the route is switched once some have been done.
  const long before = OutEchoes();
  clitest::ChildProcess child(Argv({"-c", "1000000", "-w", "200", "-z", "20"}));
  // 20 rounds of every hop: the echo requests the client namespace sent.
  ASSERT_TRUE(EchoesReach(before + 20L * (lab.routers + 1)));
  std::string out, err;
  ASSERT_EQ(clitest::RunToEnd({HALVORO_LAB_SCRIPT, "reroute", lab.name}, &out, &err), 0) << err;
  // And as many again after the switch.
  const bool more = EchoesReach(OutEchoes() + 20L * (lab.routers + 1));
  child.Signal(SIGINT);
  const int status = child.Wait(testwait::kLimitSeconds);
  EXPECT_EQ(clitest::RunToEnd({HALVORO_LAB_SCRIPT, "reroute", lab.name, "back"}, &out, &err), 0) << err;
  ASSERT_TRUE(more);
  EXPECT_EQ(status, 130) << child.Err();
  const json document = json::parse(child.Out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << child.Out();
  bool seen = false;
  for (const json& event : document["events"]) {
    if (event["hop"] != bypassed) continue;
    seen = true;
    EXPECT_EQ(event["old"], lab.routerAddress.at(static_cast<std::size_t>(bypassed - 1)));
    EXPECT_EQ(event["new"], Env("LAB_BYPASS_ADDR"));
    EXPECT_EQ(event["type"], "path_change");
    EXPECT_FALSE(event["time"].get<std::string>().empty());
  }
  EXPECT_TRUE(seen) << document["events"].dump();
  const json& hop = document["hops"].at(static_cast<std::size_t>(bypassed - 1));
  EXPECT_EQ(hop["address"], Env("LAB_BYPASS_ADDR"));
  ASSERT_EQ(hop["responders"].size(), 2u) << hop["responders"].dump();
}

// The bypass makes the route a hop shorter and the destination moves to hop
// 6; switched back, hop 6 is a router again, the hops past it probe again and
// find the destination at hop 7, where the table ends.
TEST_F(LabRounds, ARouteThatGrowsBackFindsItsDestinationAgain) {
  const lab::Facts& lab = lab::Get();
  const int destinationHop = lab.routers + 1;
  const long before = OutEchoes();
  clitest::ChildProcess child(Argv({"-c", "1000000", "-w", "200", "-z", "20"}));
  ASSERT_TRUE(EchoesReach(before + 20L * destinationHop));
  std::string out, err;
  ASSERT_EQ(clitest::RunToEnd({HALVORO_LAB_SCRIPT, "reroute", lab.name}, &out, &err), 0) << err;
  const bool shorter = EchoesReach(OutEchoes() + 20L * destinationHop);
  const int back = clitest::RunToEnd({HALVORO_LAB_SCRIPT, "reroute", lab.name, "back"}, &out, &err);
  const bool longer = EchoesReach(OutEchoes() + 40L * destinationHop);
  child.Signal(SIGINT);
  const int status = child.Wait(testwait::kLimitSeconds);
  ASSERT_EQ(back, 0) << err;
  ASSERT_TRUE(shorter && longer);
  EXPECT_EQ(status, 130) << child.Err();
  const json document = json::parse(child.Out(), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << child.Out();
  EXPECT_EQ(document["destination_hop"], destinationHop);
  ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(destinationHop));
  EXPECT_EQ(document["hops"].back()["address"], lab.dest);
  std::vector<std::pair<int, int>> moves;
  for (const json& event : document["events"])
    if (event["type"] == "destination_moved") {
      moves.emplace_back(event["from_hop"].get<int>(), event["hop"].get<int>());
      EXPECT_EQ(event["new"], lab.dest);
    }
  // There and back; a stretch of lost rounds may add a search that finds it
  // where it was (no move).
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{destinationHop, destinationHop - 1},
                                                      {destinationHop - 1, destinationHop}}))
      << document["events"].dump();
}

}  // namespace
int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
