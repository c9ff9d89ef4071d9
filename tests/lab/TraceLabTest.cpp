// The hop worker against the lab's real routers and its name service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LabFacts.h"
#include "tests/WaitLimit.h"
#include "probe/EnhTrace.h"
#include "probe/IpAddress.h"

namespace {

constexpr std::int32_t kTimedOut = 11010;
constexpr const char* kTimedOutText = "请求超时";

struct Hop {
  std::string target;
  int ttl;
  bool resolveNames;
  int queries = 2;
  std::int32_t timeout = 2000;  // ms
};

std::unique_ptr<TEnhTrace> Start(const Hop& hop) {
  return std::make_unique<TEnhTrace>(hop.target, hop.resolveNames, std::uint16_t{32}, hop.timeout,
                                     static_cast<std::uint8_t>(hop.ttl), std::int32_t{0}, hop.queries);
}

// Waits the way the window does: polling Done.
void AwaitDone(const TEnhTrace& worker) {
  ASSERT_TRUE(testwait::Eventually([&worker] { return worker.IsDone(); })) << "the worker never finished";
}

std::unique_ptr<TEnhTrace> RunHop(const Hop& hop) {
  auto worker = Start(hop);
  AwaitDone(*worker);
  return worker;
}

void ExpectAnsweredBy(const TEnhTrace& w, const std::string& address, int queries) {
  EXPECT_EQ(w.Sent, queries);
  EXPECT_EQ(w.Received, queries) << w.HopMessage;
  EXPECT_EQ(w.Lost, 0);
  EXPECT_EQ(w.HopIP, address);
  EXPECT_EQ(w.HopAddress, IpAddress::FromV4(lab::Ipv4(address)));
  EXPECT_EQ(w.HopMessage, "");
  EXPECT_EQ(w.LastError, 0);
  EXPECT_LE(w.MinTime, w.MaxTime);
}

void ExpectSilent(const TEnhTrace& w, int queries) {
  EXPECT_EQ(w.Sent, queries);
  EXPECT_EQ(w.Received, 0);
  EXPECT_EQ(w.Lost, queries);
  EXPECT_EQ(w.HopMessage, kTimedOutText);
  EXPECT_EQ(w.LastError, kTimedOut);
  EXPECT_EQ(w.ErrorText, kTimedOutText);
  EXPECT_EQ(w.HopIP, "");
  EXPECT_EQ(w.HopAddress, IpAddress());
  EXPECT_EQ(w.HopName, "");
  EXPECT_EQ(w.MinTime, 0u);
  EXPECT_EQ(w.MaxTime, 0u);
  EXPECT_EQ(w.AvgTime, 0u);
}

int FirstSilent(const lab::Facts& lab) { return lab.silent.empty() ? 0 : *lab.silent.begin(); }

TEST(LabTrace, RouterHopsAnswerFromTheirRouter) {
  const lab::Facts& lab = lab::Get();
  for (int k = 1; k <= lab.routers; ++k) {
    if (lab.IsSilent(k)) continue;
    SCOPED_TRACE("TTL " + std::to_string(k));
    auto w = RunHop({lab.dest, k, false});
    ExpectAnsweredBy(*w, lab.routerAddress[k - 1], 2);
    EXPECT_EQ(w->HopName, "");
  }
}

TEST(LabTrace, HopsBeyondTheDestinationAnswerFromItsAddress) {
  const lab::Facts& lab = lab::Get();
  for (int ttl : {lab.routers + 1, lab.routers + 2, 30, 255}) {
    SCOPED_TRACE("TTL " + std::to_string(ttl));
    auto w = RunHop({lab.dest, ttl, true});
    ExpectAnsweredBy(*w, lab.dest, 2);
    EXPECT_EQ(w->HopName, lab.destName);
  }
}

TEST(LabTrace, SilentRouterHopReportsTimeouts) {
  const lab::Facts& lab = lab::Get();
  ASSERT_NE(FirstSilent(lab), 0) << "the lab has no silent router";
  auto w = RunHop({lab.dest, FirstSilent(lab), true, 2, 300});
  ExpectSilent(*w, 2);
}

TEST(LabTrace, UnreachableReportCountsAsAnswer) {
  const lab::Facts& lab = lab::Get();
  auto w = RunHop({lab.unreachableAddress, 64, true, 1});
  ExpectAnsweredBy(*w, lab.routerAddress[lab.unreachableRouter - 1], 1);
  EXPECT_EQ(w->HopName, lab.routerName[lab.unreachableRouter - 1]);
}

// The host name of the last replier is looked up only when asked and only when
// something answered: what the hop reports, and the name service traffic the
// run made, of the same hop with and without the look-up.
TEST(LabTrace, HostNameIsLookedUpOnlyWhenAskedAndAnswered) {
  const lab::Facts& lab = lab::Get();
  struct Case {
    std::string what;
    int ttl;
    std::int32_t timeout;
    std::string name;  // when asked
  };
  ASSERT_NE(FirstSilent(lab), 0) << "the lab has no silent router";
  std::vector<Case> cases{{"router 1", 1, 2000, lab.routerName[0]},
                          {"destination", lab.routers + 1, 2000, lab.destName},
                          {"silent router", FirstSilent(lab), 300, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t traffic[2] = {0, 0};
    for (bool asked : {false, true}) {
      lab::Counters before = lab::ReadCounters();
      auto w = RunHop({lab.dest, c.ttl, asked, 1, c.timeout});
      traffic[asked] = lab::ReadCounters().udpOutDatagrams - before.udpOutDatagrams;
      EXPECT_EQ(w->HopName, asked ? c.name : "") << (asked ? "asked" : "not asked");
    }
    // The dotted target is taken as it is; only an asked look-up of an
    // answering node asks the name service.
    EXPECT_EQ(traffic[false], 0u) << "the target was looked up";
    if (c.name.empty())
      EXPECT_EQ(traffic[true], 0u) << "a look-up was made though nothing answered";
    else
      EXPECT_GT(traffic[true], 0u) << "no look-up was made";
  }
}

// The name server's port dropped in this namespace for as long as it lives,
// with a count of the queries that tried to pass.
class NameServerDropped {
 public:
  NameServerDropped() {
    Nft("add table inet halvoro_nodns\n"
        "add chain inet halvoro_nodns out { type filter hook output priority 0; }\n"
        "add rule inet halvoro_nodns out udp dport 53 counter drop\n"
        "add rule inet halvoro_nodns out tcp dport 53 counter drop\n");
  }
  ~NameServerDropped() { Nft("delete table inet halvoro_nodns\n"); }
  NameServerDropped(const NameServerDropped&) = delete;
  NameServerDropped& operator=(const NameServerDropped&) = delete;

  // Packets the two rules dropped so far.
  std::uint64_t Dropped() const {
    std::FILE* listing = ::popen("nft list table inet halvoro_nodns", "r");
    if (listing == nullptr) return ~std::uint64_t{0};
    std::uint64_t total = 0;
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
      if (const char* at = std::strstr(line, "counter packets ")) total += std::strtoull(at + 16, nullptr, 10);
    }
    ::pclose(listing);
    return total;
  }

 private:
  static void Nft(const std::string& commands) {
    std::FILE* nft = ::popen("nft -f -", "w");
    ASSERT_NE(nft, nullptr);
    std::fputs(commands.c_str(), nft);
    ASSERT_EQ(::pclose(nft), 0) << commands;
  }
};

// With the name server out of reach, the hops of a trace are probed all the
// same: each worker is handed the destination's address and asks the name
// service nothing (a look-up of its reverse name would wait for the resolver's
// time-outs instead).
TEST(LabTrace, WorkersAskNothingOfAnUnreachableNameServer) {
  const lab::Facts& lab = lab::Get();
  NameServerDropped dropped;
  ASSERT_EQ(dropped.Dropped(), 0u);
  const int hops = lab.routers + 2;
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  for (int ttl = 1; ttl <= hops; ++ttl) workers.push_back(Start({lab.dest, ttl, false, 1, 1000}));
  for (int ttl = 1; ttl <= hops; ++ttl) {
    SCOPED_TRACE("TTL " + std::to_string(ttl));
    AwaitDone(*workers[ttl - 1]);
    if (ttl <= lab.routers && lab.IsSilent(ttl)) continue;
    ExpectAnsweredBy(*workers[ttl - 1], lab.AnswererAt(ttl), 1);
  }
  EXPECT_EQ(dropped.Dropped(), 0u);
}

// --- IPv6 --------------------------------------------------------------------

void ExpectAnsweredBy6(const TEnhTrace& w, const std::string& address, int queries) {
  EXPECT_EQ(w.Sent, queries);
  EXPECT_EQ(w.Received, queries) << w.HopMessage;
  EXPECT_EQ(w.HopIP, address);
  EXPECT_EQ(w.HopAddress, *IpAddress::Parse(address));
  EXPECT_EQ(w.HopMessage, "");
  EXPECT_EQ(w.LastError, 0);
}

TEST(LabTrace6, RouterHopsAnswerInOrderWithTheirNames) {
  const lab::Facts& lab = lab::Get();
  for (int ttl = 1; ttl <= lab.routers + 2; ++ttl) {
    SCOPED_TRACE("hop limit " + std::to_string(ttl));
    if (ttl <= lab.routers && lab.IsSilent(ttl)) {
      ExpectSilent(*RunHop({lab.dest6, ttl, true, 2, 300}), 2);
      continue;
    }
    auto w = RunHop({lab.dest6, ttl, true});
    ExpectAnsweredBy6(*w, lab.AnswererAt6(ttl), 2);
    EXPECT_EQ(w->HopName, lab.AnswererNameAt6(ttl));
  }
}

TEST(LabTrace6, UnreachableRoutesAndTheIpv6OnlyNameAnswerFromTheirNodes) {
  const lab::Facts& lab = lab::Get();
  struct Case {
    std::string target;
    std::string from;
    std::string name;
  };
  const int k = lab.unreachableRouter, n = lab.noRouteRouter;
  std::vector<Case> const cases{
      {lab.unreachable6Address, lab.routerAddress6[k - 1], lab.AnswererNameAt6(k)},
      {lab.noRoute6Address, lab.routerAddress6[n - 1], lab.AnswererNameAt6(n)},
      {lab.v6OnlyName, lab.v6OnlyAddress, lab.v6OnlyName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto w = RunHop({c.target, 64, true, 1});
    ExpectAnsweredBy6(*w, c.from, 1);
    EXPECT_EQ(w->HopName, c.name);
  }
}

// All 255 hops of a route at once, as a trace of 255 hops runs them.
TEST(LabTrace, EveryHopAtOnceAnswersFromItsOwnNode) {
  const lab::Facts& lab = lab::Get();
  constexpr int kHops = 255;
  constexpr int kQueries = 3;
  std::vector<std::unique_ptr<TEnhTrace>> workers;
  for (int ttl = 1; ttl <= kHops; ++ttl) workers.push_back(Start({lab.dest, ttl, true, kQueries, 1000}));

  for (int ttl = 1; ttl <= kHops; ++ttl) {
    const TEnhTrace& w = *workers[ttl - 1];
    AwaitDone(w);
    SCOPED_TRACE("TTL " + std::to_string(ttl));
    if (ttl <= lab.routers && lab.IsSilent(ttl)) {
      ExpectSilent(w, kQueries);
      continue;
    }
    ExpectAnsweredBy(w, lab.AnswererAt(ttl), kQueries);
    EXPECT_EQ(w.HopName, lab.AnswererNameAt(ttl));
  }
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
