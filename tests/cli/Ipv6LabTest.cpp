// The built halvoro-trace over IPv6 through the lab's routers: which family a
// host text takes, -4 and -6, and the lines of a trace of either family. Run
// as root (raw sockets) and as an unprivileged user (datagram sockets).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

// The hop lines without their times, which differ from run to run.
std::string WithoutTimes(const std::string& text) {
  static const std::regex times("(最小|最大|平均)= *[0-9]+ ms");
  return std::regex_replace(text, times, "$1=T ms");
}

struct Traced {
  int status = -1;
  std::string out, err;
};

Traced Trace(std::vector<std::string> options, const std::string& host, int hops) {
  std::vector<std::string> argv = {HALVORO_TRACE_BIN, "-m", std::to_string(hops), "-q", "2", "-w", "1000", "-z", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(host);
  Traced run;
  run.status = clitest::RunToEnd(argv, &run.out, &run.err);
  return run;
}

std::string HopPrefix(int hop) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", hop);
  return number;
}

// Every hop line up to the destination: the router's IPv6 (or IPv4) address
// and its name (where the lab gives it one), the silent router's timeouts.
void ExpectHopsTo(const std::vector<std::string>& lines, const lab::Facts& lab, const std::string& dest,
                  const std::string& destName, bool ipv6 = true) {
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(lab.routers + 4));
  for (int hop = 1; hop <= lab.routers + 1; ++hop) {
    SCOPED_TRACE("hop " + std::to_string(hop));
    const std::string& line = lines[static_cast<std::size_t>(hop + 1)];
    EXPECT_EQ(line.rfind(HopPrefix(hop), 0), 0u) << line;
    if (hop <= lab.routers && lab.IsSilent(hop)) {
      EXPECT_EQ(WithoutTimes(line), HopPrefix(hop) + "最小=T ms 最大=T ms 平均=T ms 请求超时");
      continue;
    }
    const std::string address = hop <= lab.routers ? (ipv6 ? lab.routerAddress6 : lab.routerAddress)[hop - 1] : dest;
    const std::string name = hop <= lab.routers ? (ipv6 ? lab.AnswererNameAt6(hop) : lab.AnswererNameAt(hop)) : destName;
    EXPECT_EQ(WithoutTimes(line),
              HopPrefix(hop) + "最小=T ms 最大=T ms 平均=T ms " + address + (name.empty() ? "" : " (" + name + ")"));
  }
  EXPECT_EQ(lines.back(), "追踪已完成。");
}

TEST(LabIpv6Program, SixTracesANameOverIpv6WithTheRoutersInOrder) {
  const lab::Facts& lab = lab::Get();
  Traced run = Trace({"-6", "-r"}, lab.destName, lab.routers + 3);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = clitest::Lines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.destName + " [" + lab.dest6 + "]");
  EXPECT_EQ(lines[1], "超过最大值 " + std::to_string(lab.routers + 3) + " 次转发");
  ExpectHopsTo(lines, lab, lab.dest6, lab.destName);
}

// The lab has no balancer: a trace's lines are those of every trace before
// its probes kept one flow, over either family.
TEST(LabIpv6Program, TracesOfEitherFamilyNameEveryRouterInOrderLineForLine) {
  const lab::Facts& lab = lab::Get();
  ASSERT_EQ(lab.balancer, 0);
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    for (int trace = 0; trace < 5; ++trace) {
      Traced run = Trace({ipv6 ? "-6" : "-4", "-r"}, lab.destName, lab.routers + 3);
      ASSERT_EQ(run.status, 0) << run.err;
      auto lines = clitest::Lines(run.out);
      ASSERT_GE(lines.size(), 2u) << run.out;
      EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.destName + " [" + (ipv6 ? lab.dest6 : lab.dest) + "]");
      EXPECT_EQ(lines[1], "超过最大值 " + std::to_string(lab.routers + 3) + " 次转发");
      ExpectHopsTo(lines, lab, ipv6 ? lab.dest6 : lab.dest, lab.destName, ipv6);
    }
  }
}

TEST(LabIpv6Program, LiteralsAndIpv6OnlyNamesTakeIpv6WithoutAnOption) {
  const lab::Facts& lab = lab::Get();
  struct Case {
    std::string host;
    std::string header;
    std::string dest, destName;
  };
  const std::vector<Case> cases{
      {lab.v6OnlyName, "正在追踪路由到 " + lab.v6OnlyName + " [" + lab.v6OnlyAddress + "]", lab.v6OnlyAddress,
       lab.v6OnlyName},
      {"[" + lab.dest6 + "]", "正在追踪路由到 " + lab.destName + " [" + lab.dest6 + "]", lab.dest6, lab.destName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Traced run = Trace({"-r"}, c.host, lab.routers + 3);
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = clitest::Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], c.header);
    ExpectHopsTo(lines, lab, c.dest, c.destName);
  }
}

TEST(LabIpv6Program, FourIsTodaysTraceAndRefusesWhatIsNotIpv4) {
  const lab::Facts& lab = lab::Get();
  Traced plain = Trace({"-r"}, lab.destName, lab.routers + 3);
  Traced four = Trace({"-4", "-r"}, lab.destName, lab.routers + 3);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(WithoutTimes(four.out), WithoutTimes(plain.out));
  EXPECT_EQ(clitest::Lines(four.out)[0], "正在追踪路由到 " + lab.destName + " [" + lab.dest + "]");

  // A name without an IPv4 address is not found over IPv4, as before; an
  // address of the other family is a contradiction of the command line.
  Traced unresolved = Trace({"-4"}, lab.v6OnlyName, 3);
  EXPECT_EQ(unresolved.status, 1);
  EXPECT_EQ(unresolved.out, "无法解析地址 " + lab.v6OnlyName + "\n");
  struct Contradiction {
    const char* family;
    std::string host, message;
  };
  const Contradiction contradictions[] = {
      {"-4", lab.dest6, "-4 asks for IPv4, but " + lab.dest6 + " is an IPv6 address"},
      {"-6", lab.dest, "-6 asks for IPv6, but " + lab.dest + " is an IPv4 address"},
  };
  for (const Contradiction& c : contradictions) {
    Traced refused = Trace({c.family}, c.host, 3);
    EXPECT_EQ(refused.status, 2) << c.host;
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
}

TEST(LabIpv6Program, UnreachableRouteEndsInTheRoutersReport) {
  const lab::Facts& lab = lab::Get();
  const int k = lab.unreachableRouter;
  Traced run = Trace({"-w", "300"}, lab.unreachable6Address, k + 1);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = clitest::Lines(run.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(k + 1 + 3)) << run.out;
  EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.unreachable6Address);
  // The router with the unreachable route answers for its own hop and every one after it.
  for (int hop = k; hop <= k + 1; ++hop)
    EXPECT_EQ(WithoutTimes(lines[static_cast<std::size_t>(hop + 1)]),
              HopPrefix(hop) + "最小=T ms 最大=T ms 平均=T ms " + lab.routerAddress6[k - 1]);
  EXPECT_EQ(lines.back(), "追踪已完成。");
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
