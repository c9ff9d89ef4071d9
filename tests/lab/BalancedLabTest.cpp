// Hop workers through the lab's per-flow load balancer (lab.sh --balance K):
// router K sends each echo request down one of two branches by its checksum
// (and IPv6 flow label), and router K+2, where they meet, answers from the
// side a probe came in on. Traces one-shot and in rounds. Run as root (raw sockets) and as a user admitted
// to ICMP datagram sockets (`lab.sh unprivileged NAME admitted`).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LabFacts.h"
#include "probe/EnhTrace.h"
#include "probe/HopFlow.h"

namespace {

struct Family {
  const char* name;
  bool ipv6;
};
constexpr Family kFamilies[] = {{"IPv4", false}, {"IPv6", true}};

// The addresses that answer the hops of one branch of the lab.
struct Branch {
  std::string near;  // TTL K+1
  std::string far;   // TTL K+2, the router where the branches meet
};

struct Route {
  std::string target;
  Branch first, twin;
  std::vector<std::string> others;  // [ttl - 1] for every TTL off the branches
};

Route RouteOf(const lab::Facts& lab, bool ipv6) {
  Route r;
  const int k = lab.balancer;
  r.target = ipv6 ? lab.dest6 : lab.dest;
  r.first = {ipv6 ? lab.AnswererAt6(k + 1) : lab.AnswererAt(k + 1), ipv6 ? lab.AnswererAt6(k + 2) : lab.AnswererAt(k + 2)};
  r.twin = {ipv6 ? lab.twin6 : lab.twin, ipv6 ? lab.mergeTwin6 : lab.mergeTwin};
  for (int ttl = 1; ttl <= lab.routers + 1; ++ttl) r.others.push_back(ipv6 ? lab.AnswererAt6(ttl) : lab.AnswererAt(ttl));
  return r;
}

// Every address that answered each hop of one trace, in hop order.
using Answered = std::vector<std::set<std::string>>;

// How the workers send: a one-shot trace's queries, or rounds (where a
// worker keeps its identifier round after round and a word of the payload
// keeps the flow's checksum).
struct Sending {
  const char* name;
  bool rounds;
};
constexpr Sending kSendings[] = {{"one-shot", false}, {"rounds", true}};

// One trace as the trace run makes it: a worker for every TTL up to the
// destination's, all at once, all on `flow`; `queries` queries or rounds each.
Answered TraceOnce(const std::string& target, int hops, int queries, HopFlow flow, bool inRounds = false) {
  Answered answered(static_cast<std::size_t>(hops));
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  HopRounds rounds;
  if (inRounds) {
    rounds.count = static_cast<std::uint64_t>(queries);
    rounds.notify = [](const HopRoundOutcome&) {};
    rounds.start = std::make_shared<HopRoundsStart>();
  }
  for (int ttl = 1; ttl <= hops; ++ttl) {
    // Each worker's notifier runs on its own thread only, and its set is read
    // once the worker is done.
    std::set<std::string>* const mine = &answered[static_cast<std::size_t>(ttl - 1)];
    workers.push_back(std::make_unique<TEnhTrace>(
        target, false, std::uint16_t{32}, 2000, static_cast<std::uint8_t>(ttl), 0, queries,
        TEnhTrace::DoneNotifier{}, [mine](const std::string& hopIP) { mine->insert(hopIP); }, flow,
        std::shared_ptr<TReverseNames>{}, rounds));
  }
  if (rounds.start) rounds.start->Open();
  for (auto& worker : workers) {
    while (!worker->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker->Received, queries) << "TTL " << int(worker->HopTTL) << ": " << worker->HopMessage;
  }
  return answered;
}

std::string Listed(const std::set<std::string>& addresses) {
  std::string text;
  for (const std::string& a : addresses) text += (text.empty() ? "" : ", ") + a;
  return text;
}

std::vector<std::pair<Family, Sending>> FamiliesAndSendings() {
  std::vector<std::pair<Family, Sending>> all;
  for (const Family& family : kFamilies)
    for (const Sending& sending : kSendings) all.emplace_back(family, sending);
  return all;
}

class LabBalanced : public ::testing::Test {
 protected:
  void SetUp() override {
    if (lab::Get().balancer == 0) GTEST_SKIP() << "this lab has no balancer (lab.sh up NAME --balance K)";
  }
};

TEST_F(LabBalanced, EveryTraceOfAHundredKeepsToOneBranchWithOneRouterPerHop) {
  const lab::Facts& lab = lab::Get();
  const int hops = lab.routers + 1;  // up to the destination
  for (const auto& [family, sending] : FamiliesAndSendings()) {
    SCOPED_TRACE(testing::Message() << family.name << ", " << sending.name);
    const Route route = RouteOf(lab, family.ipv6);
    int onTwin = 0;
    for (int trace = 0; trace < 100; ++trace) {
      const Answered answered = TraceOnce(route.target, hops, 3, HopFlow{HopFlow::Draw()}, sending.rounds);
      for (int ttl = 1; ttl <= hops; ++ttl) {
        const std::set<std::string>& at = answered[static_cast<std::size_t>(ttl - 1)];
        ASSERT_EQ(at.size(), 1u) << "trace " << trace << " TTL " << ttl << " answered by " << Listed(at);
      }
      const std::string near = *answered[static_cast<std::size_t>(lab.balancer)].begin();
      const std::string far = *answered[static_cast<std::size_t>(lab.balancer + 1)].begin();
      const Branch& branch = near == route.twin.near ? route.twin : route.first;
      ASSERT_EQ(near, branch.near) << "trace " << trace;
      ASSERT_EQ(far, branch.far) << "trace " << trace << ": a path that does not exist";
      if (&branch == &route.twin) ++onTwin;
      for (int ttl = 1; ttl <= hops; ++ttl) {
        if (ttl == lab.balancer + 1 || ttl == lab.balancer + 2) continue;
        ASSERT_EQ(*answered[static_cast<std::size_t>(ttl - 1)].begin(), route.others[static_cast<std::size_t>(ttl - 1)])
            << "trace " << trace << " TTL " << ttl;
      }
    }
    // Each trace draws its flow: both branches are taken among a hundred.
    EXPECT_GT(onTwin, 0);
    EXPECT_LT(onTwin, 100);
  }
}

TEST_F(LabBalanced, AFlowForEachQueryReachesBothBranchesAtEveryBalancedHop) {
  const lab::Facts& lab = lab::Get();
  const int hops = lab.routers + 1;
  // A fixed value: the lab's choice of branch is a function of the packet, so
  // the same flows take the same branches every time.
  const HopFlow flow{0x5eed1234u, HopFlow::Mode::EachQuery};
  for (const auto& [family, sending] : FamiliesAndSendings()) {
    SCOPED_TRACE(testing::Message() << family.name << ", " << sending.name);
    const Route route = RouteOf(lab, family.ipv6);
    const Answered answered = TraceOnce(route.target, hops, 16, flow, sending.rounds);
    EXPECT_EQ(answered[static_cast<std::size_t>(lab.balancer)], (std::set<std::string>{route.first.near, route.twin.near}));
    EXPECT_EQ(answered[static_cast<std::size_t>(lab.balancer + 1)], (std::set<std::string>{route.first.far, route.twin.far}));
    for (int ttl = 1; ttl <= hops; ++ttl) {
      if (ttl == lab.balancer + 1 || ttl == lab.balancer + 2) continue;
      EXPECT_EQ(answered[static_cast<std::size_t>(ttl - 1)], std::set<std::string>{route.others[static_cast<std::size_t>(ttl - 1)]})
          << "TTL " << ttl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
