// The built halvoro-trace with UDP and TCP probes through the firewall lab
// (lab.sh --firewall K): router K forwards no echo request, the destination
// answers none. The echo trace ends in silent hops after router K, while the
// UDP and TCP traces reach the destination with every router before it, and
// the destination's hop line says how it answered. Run as root and as a user
// (the same datagram and TCP sockets: neither needs a privilege), and, for
// UDP and TCP, as a user refused even ICMP datagram sockets.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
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

std::string HopLine(int hop, const std::string& rest) {
  char number[16];
  std::snprintf(number, sizeof number, "%3d ", hop);
  return number + std::string("最小=T ms 最大=T ms 平均=T ms ") + rest;
}

int PortOf(const lab::Facts& lab, const std::string& which) {
  if (which == "open") return lab.tcpOpenPort;
  if (which == "closed") return lab.tcpClosedPort;
  return lab.udpPort;
}

std::vector<std::string> Trace(const std::vector<std::string>& options, const std::string& target, int hops,
                               std::string* err) {
  std::vector<std::string> argv{HALVORO_TRACE_BIN, "-m", std::to_string(hops), "-q", "2", "-w", "1000", "-z", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(target);
  std::string out;
  const int status = clitest::RunToEnd(argv, &out, err);
  EXPECT_EQ(status, 0) << *err;
  return clitest::Lines(WithoutTimes(out));
}

TEST(LabProbeProgram, EchoEndsInSilentHopsAfterTheFirewall) {
  const lab::Facts& lab = lab::Get();
  if (lab.firewall == 0) GTEST_SKIP() << "this lab has no firewall (lab.sh up NAME --firewall K)";
  if (lab.unprivilegedMode == "refused") GTEST_SKIP() << "echo needs ICMP sockets, which this user is refused";
  const int hops = lab.routers + 2;
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    std::string err;
    const auto lines = Trace({}, ipv6 ? lab.dest6 : lab.dest, hops, &err);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(hops + 3)) << err;
    for (int hop = 1; hop <= hops; ++hop) {
      const std::string expected =
          hop <= lab.firewall ? (ipv6 ? lab.AnswererAt6(hop) : lab.AnswererAt(hop)) : std::string("请求超时");
      EXPECT_EQ(lines[static_cast<std::size_t>(hop + 1)], HopLine(hop, expected)) << "hop " << hop;
    }
  }
}

TEST(LabProbeProgram, UdpAndTcpReachTheDestinationPastTheFirewall) {
  const lab::Facts& lab = lab::Get();
  if (lab.firewall == 0) GTEST_SKIP() << "this lab has no firewall (lab.sh up NAME --firewall K)";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string port;  // "udp", "open" or "closed": which of the lab's ports
    const char* kind;
    const char* says;  // the destination's hop line after its address
  };
  const Case cases[] = {
      {"UDP", {"-P", "udp"}, "udp", "UDP", ""},
      {"--udp", {"--udp"}, "udp", "UDP", ""},
      {"TCP to a listening port", {"-P", "tcp"}, "open", "TCP", " 端口已开放"},
      {"TCP to a refused port", {"--tcp"}, "closed", "TCP", " 端口已关闭"},
  };
  const int hops = lab.routers + 3;
  for (const Case& c : cases) {
    for (bool ipv6 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ipv6 ? ", IPv6" : ", IPv4"));
      const int port = PortOf(lab, c.port);
      std::vector<std::string> options = c.options;
      options.insert(options.end(), {"-p", std::to_string(port)});
      std::string err;
      const std::string target = ipv6 ? lab.dest6 : lab.dest;
      const auto lines = Trace(options, target, hops, &err);
      // The header, a line per hop up to the destination's, the closing line.
      ASSERT_EQ(lines.size(), static_cast<std::size_t>(lab.routers + 4)) << err;
      EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.destName + " [" + target + "] (" + c.kind + " 端口 " +
                              std::to_string(port) + ")");
      for (int hop = 1; hop <= lab.routers; ++hop)
        EXPECT_EQ(lines[static_cast<std::size_t>(hop + 1)], HopLine(hop, ipv6 ? lab.AnswererAt6(hop) : lab.AnswererAt(hop)));
      EXPECT_EQ(lines[static_cast<std::size_t>(lab.routers + 2)], HopLine(lab.routers + 1, target + c.says));
      EXPECT_EQ(lines.back(), "追踪已完成。");
    }
  }
}

// The TCP and UDP default ports as the Linux traceroute has them: the lab's
// destination refuses TCP 80 and has nothing on UDP 33434.
TEST(LabProbeProgram, DefaultPortsAreTcp80AndUdp33434) {
  const lab::Facts& lab = lab::Get();
  if (lab.firewall == 0) GTEST_SKIP() << "this lab has no firewall (lab.sh up NAME --firewall K)";
  for (const auto& [option, header] : {std::pair{"--tcp", " (TCP 端口 80)"}, std::pair{"--udp", " (UDP 端口 33434)"}}) {
    std::string err;
    const auto lines = Trace({option}, lab.dest, lab.routers + 1, &err);
    ASSERT_FALSE(lines.empty()) << err;
    EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.destName + " [" + lab.dest + "]" + header);
    EXPECT_EQ(lines.back(), "追踪已完成。");
  }
}

// Rounds keep every hop answering with each kind, and the report says which.
TEST(LabProbeProgram, RoundsWithEachKindReachTheDestination) {
  const lab::Facts& lab = lab::Get();
  if (lab.firewall == 0) GTEST_SKIP() << "this lab has no firewall (lab.sh up NAME --firewall K)";
  struct Case {
    std::vector<std::string> options;
    const char* protocol;
    bool reaches;
  };
  std::vector<Case> cases = {
      {{"--udp"}, "udp", true},
      {{"--tcp", "-p", std::to_string(lab.tcpOpenPort)}, "tcp", true},
  };
  if (lab.unprivilegedMode != "refused") cases.push_back({{}, "icmp", false});
  for (const Case& c : cases) {
    for (bool ipv6 : {false, true}) {
      SCOPED_TRACE(std::string(c.protocol) + (ipv6 ? ", IPv6" : ", IPv4"));
      std::vector<std::string> argv{HALVORO_TRACE_BIN, "-c", "4", "-z", "50", "-w", "1000", "--json",
                                    "-m", std::to_string(lab.routers + 1)};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.push_back(ipv6 ? lab.dest6 : lab.dest);
      std::string out, err;
      ASSERT_EQ(clitest::RunToEnd(argv, &out, &err), 0) << err;
      const nlohmann::json report = nlohmann::json::parse(out);
      const nlohmann::json& settings = report["settings"];
      if (std::string(c.protocol) == "icmp") {
        EXPECT_FALSE(settings.contains("protocol"));
        EXPECT_EQ(settings["flows"], "one");
      } else {
        EXPECT_EQ(settings["protocol"], c.protocol);
        EXPECT_EQ(settings["flows"], "per_probe");
      }
      EXPECT_EQ(report["reached_destination"], c.reaches) << out;
      for (const nlohmann::json& hop : report["hops"]) {
        const int number = hop["hop"];
        if (!c.reaches && number > lab.firewall) continue;
        const std::string expected = number <= lab.routers ? (ipv6 ? lab.AnswererAt6(number) : lab.AnswererAt(number))
                                                           : (ipv6 ? lab.dest6 : lab.dest);
        EXPECT_EQ(hop["address"], expected) << "hop " << number;
        EXPECT_EQ(hop["received"], 4) << "hop " << number;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
