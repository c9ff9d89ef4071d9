// The built halvoro-trace through the lab's per-flow load balancer (lab.sh
// --balance K): every trace reports the hops of one branch, and every other
// hop line is the line of a lab without a balancer. Run as root (raw sockets)
// and as an unprivileged user (datagram sockets).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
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

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
