// The built halvoro-trace through the lab's per-flow load balancer (lab.sh
// --balance K): every trace reports the hops of one branch, and every other
// hop line is the line of a lab without a balancer. Run as root (raw sockets)
// and as an unprivileged user (datagram sockets). With --all-paths each
// balanced hop shows both of its routers, in its line and in the JSON report.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

std::string WithoutTimes(const std::string& text) {
  static const std::regex times("(最小|最大|平均)= *[0-9]+ ms");
  return std::regex_replace(text, times, "$1=T ms");
}

std::string HopLine(int hop, const std::string& address) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", hop);
  return number + std::string("最小=T ms 最大=T ms 平均=T ms ") + address;
}

TEST(LabBalancedProgram, EveryTraceReportsTheHopsOfOneBranch) {
  const lab::Facts& lab = lab::Get();
  if (lab.balancer == 0) GTEST_SKIP() << "this lab has no balancer (lab.sh up NAME --balance K)";
  const int k = lab.balancer;
  const int hops = lab.routers + 1;
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    const std::string target = ipv6 ? lab.dest6 : lab.dest;
    const std::string twin = ipv6 ? lab.twin6 : lab.twin;
    const std::string mergeTwin = ipv6 ? lab.mergeTwin6 : lab.mergeTwin;
    int onTwin = 0;
    constexpr int kTraces = 30;
    for (int trace = 0; trace < kTraces; ++trace) {
      std::string out, err;
      ASSERT_EQ(clitest::RunToEnd({HALVORO_TRACE_BIN, "-m", std::to_string(hops), "-q", "3", "-w", "1000", "-z",
                                   "0", target},
                                  &out, &err),
                0)
          << err;
      const std::vector<std::string> lines = clitest::Lines(WithoutTimes(out));
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(hops + 3)) << out;
      const bool viaTwin = lines[static_cast<std::size_t>(k + 2)] == HopLine(k + 1, twin);
      if (viaTwin) ++onTwin;
      for (int hop = 1; hop <= hops; ++hop) {
        std::string address = ipv6 ? lab.AnswererAt6(hop) : lab.AnswererAt(hop);
        if (viaTwin && hop == k + 1) address = twin;
        if (viaTwin && hop == k + 2) address = mergeTwin;
        ASSERT_EQ(lines[static_cast<std::size_t>(hop + 1)], HopLine(hop, address))
            << "trace " << trace << (hop == k + 2 ? ": a path that does not exist" : "");
      }
      EXPECT_EQ(lines.back(), "追踪已完成。");
    }
    EXPECT_GT(onTwin, 0);
    EXPECT_LT(onTwin, kTraces);
  }
}

// The two routers a hop of the balanced stretch may be answered by, or the
// one of any other hop.
std::set<std::string> RoutersAt(const lab::Facts& lab, int hop, bool ipv6) {
  std::set<std::string> routers{ipv6 ? lab.AnswererAt6(hop) : lab.AnswererAt(hop)};
  if (hop == lab.balancer + 1) routers.insert(ipv6 ? lab.twin6 : lab.twin);
  if (hop == lab.balancer + 2) routers.insert(ipv6 ? lab.mergeTwin6 : lab.mergeTwin);
  return routers;
}

TEST(LabBalancedProgram, AllPathsFindsBothRoutersAtEachBalancedHop) {
  const lab::Facts& lab = lab::Get();
  if (lab.balancer == 0) GTEST_SKIP() << "this lab has no balancer (lab.sh up NAME --balance K)";
  const int hops = lab.routers + 1;
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    const std::string target = ipv6 ? lab.dest6 : lab.dest;
    // Each query on a flow of its own: 20 of them all on one branch (one in
    // half a million traces) would leave a router unseen. With 10 that was one
    // trace in 500, and this test failed about once in 50 runs.
    const std::vector<std::string> args = {HALVORO_TRACE_BIN, "--all-paths", "-m", std::to_string(hops), "-q", "20",
                                           "-w", "1000", "-z", "0", target};
    constexpr int kTraces = 5;
    for (int trace = 0; trace < kTraces; ++trace) {
      SCOPED_TRACE("trace " + std::to_string(trace));
      std::string out, err;
      ASSERT_EQ(clitest::RunToEnd(args, &out, &err), 0) << err;
      const std::vector<std::string> lines = clitest::Lines(WithoutTimes(out));
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(hops + 3)) << out;
      for (int hop = 1; hop <= hops; ++hop) {
        const std::set<std::string> routers = RoutersAt(lab, hop, ipv6);
        const std::string& line = lines[static_cast<std::size_t>(hop + 1)];
        if (routers.size() == 1) {
          EXPECT_EQ(line, HopLine(hop, *routers.begin()));
          continue;
        }
        // The last to answer is the hop's own address; the other follows.
        const std::string first = *routers.begin(), second = *routers.rbegin();
        EXPECT_TRUE(line == HopLine(hop, first) + " 另有 " + second || line == HopLine(hop, second) + " 另有 " + first)
            << line;
      }
    }

    std::vector<std::string> json = args;
    json.insert(json.begin() + 1, "--json");
    std::string out, err;
    ASSERT_EQ(clitest::RunToEnd(json, &out, &err), 0) << err;
    const nlohmann::json document = nlohmann::json::parse(out);
    EXPECT_EQ(document["settings"]["flows"], "all");
    ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(hops));
    for (const nlohmann::json& hop : document["hops"]) {
      std::set<std::string> seen;
      int received = 0;
      for (const nlohmann::json& responder : hop["responders"]) {
        seen.insert(responder["address"].get<std::string>());
        received += responder["received"].get<int>();
      }
      EXPECT_EQ(seen, RoutersAt(lab, hop["hop"].get<int>(), ipv6)) << hop.dump();
      EXPECT_EQ(received, hop["received"].get<int>());
    }
  }
}

// Rounds: on one flow a balanced hop keeps one router and nothing changes;
// with --all-paths each round takes a flow of its own, so the balanced hops
// are answered by both routers in turn: each router is a responder of its
// hop, and that is recorded as no path change.
TEST(LabBalancedProgram, RoundsOnEveryPathShowBothRoutersAndNoPathChanges) {
  const lab::Facts& lab = lab::Get();
  if (lab.balancer == 0) GTEST_SKIP() << "this lab has no balancer (lab.sh up NAME --balance K)";
  const int hops = lab.routers + 1;
  for (bool allPaths : {false, true}) {
    SCOPED_TRACE(allPaths ? "--all-paths" : "one flow");
    std::vector<std::string> args = {HALVORO_TRACE_BIN, "--json", "-c", "20", "-m", std::to_string(hops),
                                     "-w", "1000", "-z", "0", lab.dest};
    if (allPaths) args.insert(args.begin() + 1, "--all-paths");
    std::string out, err;
    ASSERT_EQ(clitest::RunToEnd(args, &out, &err), 0) << err;
    const nlohmann::json document = nlohmann::json::parse(out);
    EXPECT_EQ(document["settings"]["flows"], allPaths ? "all" : "one");
    EXPECT_EQ(document["events"], nlohmann::json::array());
    EXPECT_EQ(document["events_total"], 0);
    ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(hops));
    for (const nlohmann::json& hop : document["hops"]) {
      std::set<std::string> seen;
      for (const nlohmann::json& responder : hop["responders"]) seen.insert(responder["address"].get<std::string>());
      const std::set<std::string> routers = RoutersAt(lab, hop["hop"].get<int>(), false);
      if (allPaths || routers.size() == 1) {
        // 20 flows miss one of two routers about once in a million runs.
        EXPECT_EQ(seen, routers) << hop.dump();
      } else {
        ASSERT_EQ(seen.size(), 1u) << hop.dump();
        EXPECT_EQ(routers.count(*seen.begin()), 1u) << hop.dump();
      }
    }
  }
}

// UDP and TCP probes leave each from a source port of their own, which the
// balancer hashes: they cannot keep one flow, and a trace of them sees both
// routers of a balanced hop even without --all-paths (20 probes all on one
// branch: one trace in half a million). Every other hop and the destination
// answer as ever; the report says so ("flows": "per_probe").
TEST(LabBalancedProgram, UdpAndTcpProbesTakeEveryBranch) {
  const lab::Facts& lab = lab::Get();
  if (lab.balancer == 0) GTEST_SKIP() << "this lab has no balancer (lab.sh up NAME --balance K)";
  const int hops = lab.routers + 1;
  for (const char* protocol : {"udp", "tcp"}) {
    for (bool allPaths : {false, true}) {
      for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(std::string(protocol) + (allPaths ? " --all-paths" : "") + (ipv6 ? " IPv6" : " IPv4"));
        std::vector<std::string> args = {HALVORO_TRACE_BIN, "--json", "-P", protocol, "-m", std::to_string(hops),
                                         "-q", "20", "-w", "1000", "-z", "0", ipv6 ? lab.dest6 : lab.dest};
        if (allPaths) args.insert(args.begin() + 1, "--all-paths");
        std::string out, err;
        ASSERT_EQ(clitest::RunToEnd(args, &out, &err), 0) << err;
        const nlohmann::json document = nlohmann::json::parse(out);
        EXPECT_EQ(document["settings"]["flows"], allPaths ? "all" : "per_probe");
        EXPECT_EQ(document["settings"]["protocol"], protocol);
        EXPECT_TRUE(document["reached_destination"].get<bool>());
        ASSERT_EQ(document["hops"].size(), static_cast<std::size_t>(hops));
        for (const nlohmann::json& hop : document["hops"]) {
          std::set<std::string> seen;
          for (const nlohmann::json& responder : hop["responders"]) seen.insert(responder["address"].get<std::string>());
          EXPECT_EQ(seen, RoutersAt(lab, hop["hop"].get<int>(), ipv6)) << hop.dump();
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
