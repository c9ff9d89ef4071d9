// The echo client against the lab's real routers and its name service: runs
// inside the lab's client namespace as root (the helper's raw socket).
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Echo6Cases.h"
#include "LabFacts.h"
#include "SplitPingCases.h"
#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"

namespace {

using platform::ICMP_ECHO_REPLY;

constexpr std::int32_t kHostNotFound = 11001;
constexpr std::int32_t kTimedOut = 11010;
constexpr const char* kHostNotFoundText = "没有找到主机";
constexpr const char* kTimedOutText = "请求超时";
constexpr std::uint32_t kSilentTimeout = 300;  // ms, for probes nobody answers

// Compares raw bytes, padding included, so it suits a check that a reply was left untouched or is
// still zeroed, not that two separate answers say the same.
bool SameReply(const ICMP_ECHO_REPLY& a, const ICMP_ECHO_REPLY& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// gtest builds a new fixture for every test, so each test starts with a client of its own that has
// resolved and sent nothing. LabResolve and LabPing are aliases of it that only group the tests by
// name.
class LabEcho : public ::testing::Test {
 protected:
  // Refers to the one set of facts kept for the whole run. Indexing into it needs no check here
  // because main starts the tests only once the facts have loaded.
  const lab::Facts& lab = lab::Get();
  TEnhICMP echo;

  // Checks the outcome of a Resolve the caller has just made. The address is expected twice, as a
  // number and as text, and must be IPv4 because lab::Ipv4 throws on anything else.
  void ExpectResolved(const std::string& address, const std::string& hostName) {
    EXPECT_EQ(echo.LastError, 0) << echo.ErrorText;
    EXPECT_EQ(echo.ErrorText, "");
    EXPECT_TRUE(echo.Resolved);
    EXPECT_EQ(echo.IPAddress, lab::Ipv4(address));
    EXPECT_EQ(echo.HostName, hostName);
    EXPECT_EQ(echo.HostIP, address);
  }

  // Sends one echo request to `address` with `ttl` and expects an answer from
  // `from` with `status`.
  void ExpectAnswer(const std::string& address, std::uint8_t ttl, std::uint32_t status, const std::string& from) {
    // DataSize is not set here, so a caller that cares about the payload sets it before the call.
    // The address, TTL and timeout stay on the client afterwards, which
    // SilentRouterTimesOutAndKeepsThePreviousReply builds on.
    echo.SetAddress(address);
    echo.TTL = ttl;
    echo.Timeout = 2000;
    std::uint32_t count = echo.Ping();
    EXPECT_GE(count, 1u) << "TTL " << int(ttl) << ": " << echo.LastError << " " << echo.ErrorText;
    EXPECT_EQ(echo.LastError, 0);
    EXPECT_EQ(echo.ErrorText, "");
    EXPECT_EQ(echo.Reply.Status, status) << "TTL " << int(ttl);
    EXPECT_EQ(echo.Reply.Address, lab::Ipv4(from)) << "TTL " << int(ttl);
  }
};

// --- Resolve against the lab's name service ---------------------------------

using LabResolve = LabEcho;

TEST_F(LabResolve, TextsThatResolveGiveTheirAddressAndHostName) {
  struct Case {
    std::string text, address, hostName;
  };
  const std::vector<Case> cases{
      // A dotted address with a reverse name takes that name.
      {lab.routerAddress[0], lab.routerAddress[0], lab.routerName[0]},
      {lab.routerAddress.back(), lab.routerAddress.back(), lab.routerName.back()},
      {lab.dest, lab.dest, lab.destName},
      // One without keeps the text itself.
      {lab.noReverseAddress, lab.noReverseAddress, lab.noReverseAddress},
      // A name found gives its address.
      {lab.destName, lab.dest, lab.destName},
      {lab.routerName[0], lab.routerAddress[0], lab.routerName[0]}};
  // One client goes through all the cases, so each Resolve must also replace what the case before
  // it left in the fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    echo.SetAddress(c.text);
    echo.Resolve();
    ExpectResolved(c.address, c.hostName);
  }
}

TEST_F(LabResolve, UnknownNameFailsAndLeavesTheFoundFieldsAlone) {
  // One the lab's domain lacks, a router beyond the chain, a bare label.
  for (const std::string& name : {lab.noSuchName, "r999." + lab.domain, std::string("nosuch")}) {
    SCOPED_TRACE(name);
    // Each round first resolves a good name, so that the fields hold known values for the failing
    // look-up to leave alone.
    echo.SetAddress(lab.destName);
    echo.Resolve();
    // Without this first success the checks on the kept fields below would prove nothing.
    ASSERT_TRUE(echo.Resolved);

    echo.SetAddress(name);
    echo.Resolve();
    EXPECT_EQ(echo.LastError, kHostNotFound);
    EXPECT_EQ(echo.ErrorText, kHostNotFoundText);
    EXPECT_FALSE(echo.Resolved);
    // The numeric address is the exception among the found fields: it turns to all ones, while
    // HostName and HostIP still show the destination.
    EXPECT_EQ(echo.IPAddress, 0xFFFFFFFFu);
    EXPECT_EQ(echo.HostName, lab.destName);
    EXPECT_EQ(echo.HostIP, lab.dest);
    EXPECT_EQ(echo.Address, name);
  }
}

TEST_F(LabResolve, Ipv6TextsResolveThroughTheLabsNameService) {
  struct Case {
    std::string text;
    int allowed;
    std::string hostName;
    std::string hostIP;
  };
  // Picks a router that has an IPv6 reverse name: router 2 if router 1 is the unnamed one,
  // otherwise router 1. The value is the router's number, hence the - 1 at each index.
  const int named = lab.noName6Router == 1 ? 2 : 1;
  std::vector<Case> cases{
      {lab.dest6, AF_UNSPEC, lab.destName, lab.dest6},
      {"[" + lab.routerAddress6[named - 1] + "]", AF_UNSPEC, lab.routerName[named - 1], lab.routerAddress6[named - 1]},
      {lab.noReverseAddress6, AF_UNSPEC, lab.noReverseAddress6, lab.noReverseAddress6},
      {lab.v6OnlyName, AF_UNSPEC, lab.v6OnlyName, lab.v6OnlyAddress},
      {lab.destName, AF_UNSPEC, lab.destName, lab.dest},
      {lab.destName, AF_INET6, lab.destName, lab.dest6},
  };
  // Only a lab with an unnamed router can show this case, in which the address text itself has to
  // stand in as the host name.
  if (lab.noName6Router != 0) {
    const std::string& unnamed = lab.routerAddress6[lab.noName6Router - 1];
    cases.push_back({unnamed, AF_UNSPEC, unnamed, unnamed});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The family must be in force before Resolve runs. The destination's name comes twice in a row
    // with only this changed: AF_UNSPEC gives its IPv4 address, AF_INET6 its IPv6 one.
    echo.AllowedFamily = c.allowed;
    echo.SetAddress(c.text);
    echo.Resolve();
    EXPECT_EQ(echo.LastError, 0) << echo.ErrorText;
    EXPECT_TRUE(echo.Resolved);
    EXPECT_EQ(echo.HostName, c.hostName);
    EXPECT_EQ(echo.HostIP, c.hostIP);
    EXPECT_EQ(echo.Destination().Text(), c.hostIP);
  }
  // Kept to IPv4, the IPv6-only name does not resolve.
  echo.AllowedFamily = AF_INET;
  echo.SetAddress(lab.v6OnlyName);
  echo.Resolve();
  EXPECT_FALSE(echo.Resolved);
  // Any code but zero passes; the test does not tie this failure to one particular code.
  EXPECT_NE(echo.LastError, 0);
}

TEST_F(LabResolve, PingAfterUnknownNameSendsNothingAndRepeatsTheCode) {
  echo.SetAddress(lab.noSuchName);
  echo.Resolve();
  ASSERT_EQ(echo.LastError, kHostNotFound);

  // The counters are read right around the Ping, so the query made by the Resolve above is not
  // counted. They cover the whole namespace, so other traffic in it at this moment would disturb
  // the comparison.
  lab::Counters before = lab::ReadCounters();
  EXPECT_EQ(echo.Ping(), 0u);
  lab::Counters after = lab::ReadCounters();
  EXPECT_EQ(after.icmpOutEchos, before.icmpOutEchos) << "an echo request left";
  // An outgoing datagram is the sign of a second look-up: the failure is not remembered, the name
  // is asked for again.
  EXPECT_GT(after.udpOutDatagrams, before.udpOutDatagrams) << "the Ping did not resolve again";
  EXPECT_EQ(echo.LastError, kHostNotFound);
  EXPECT_EQ(echo.ErrorText, kHostNotFoundText);
  EXPECT_FALSE(echo.Resolved);
  // No answer has ever reached this client, so its reply must still equal a zeroed one.
  EXPECT_TRUE(SameReply(echo.Reply, ICMP_ECHO_REPLY{}));
}

TEST_F(LabResolve, SameTextKeepsTheClientResolvedAndPingSendsAtOnce) {
  echo.SetAddress(lab.destName);
  echo.Resolve();
  ASSERT_TRUE(echo.Resolved);

  // Setting the very same text must not reset the client, or the Ping below would need another
  // look-up.
  echo.SetAddress(lab.destName);
  EXPECT_TRUE(echo.Resolved);
  lab::Counters before = lab::ReadCounters();
  EXPECT_GE(echo.Ping(), 1u) << echo.ErrorText;
  lab::Counters after = lab::ReadCounters();
  // Exactly one request may leave, which together with the unchanged datagram count shows that the
  // Ping did nothing but send.
  EXPECT_EQ(after.icmpOutEchos, before.icmpOutEchos + 1);
  EXPECT_EQ(after.udpOutDatagrams, before.udpOutDatagrams) << "the Ping asked the name service again";
  EXPECT_EQ(echo.Reply.Address, lab::Ipv4(lab.dest));
}

TEST_F(LabResolve, ChangeOfLetterCaseIsANewTextThatResolvesAgain) {
  echo.SetAddress(lab.destName);
  echo.Resolve();
  ASSERT_TRUE(echo.Resolved);

  std::string upper = lab.destName;
  // The inner cast matters because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  echo.SetAddress(upper);
  EXPECT_FALSE(echo.Resolved);
  EXPECT_EQ(echo.Address, upper);

  lab::Counters before = lab::ReadCounters();
  EXPECT_GE(echo.Ping(), 1u) << echo.ErrorText;
  lab::Counters after = lab::ReadCounters();
  // Name look-ups ignore letter case, so the upper-case text leads to the same address, but only
  // after a query of its own.
  EXPECT_GT(after.udpOutDatagrams, before.udpOutDatagrams) << "the Ping did not resolve the new text";
  EXPECT_EQ(after.icmpOutEchos, before.icmpOutEchos + 1);
  EXPECT_TRUE(echo.Resolved);
  EXPECT_EQ(echo.IPAddress, lab::Ipv4(lab.dest));
  EXPECT_EQ(echo.Reply.Address, lab::Ipv4(lab.dest));
}

// --- Ping through the routers -----------------------------------------------

using LabPing = LabEcho;

// As root: the raw ICMPv6 socket (the lab's ping_group_range admits no root).
TEST_F(LabPing, Ipv6AnswersComeFromTheirNodesWithTheirStatus) {
  // Asserted first, so that a missing privilege shows up as itself and not as a failed ping
  // further down.
  ASSERT_TRUE(lab::HasNetRaw());
  lab::ExpectIpv6Answers(echo, lab);
}

// As root: the raw sockets of both families.
TEST_F(LabPing, SplitPingsOfEveryHopServedOnOneThreadGetTheirOwnAnswers) {
  ASSERT_TRUE(lab::HasNetRaw());
  lab::ExpectSplitPingsOfEveryHop(lab);
}

TEST_F(LabPing, TtlOfARouterGetsThatRoutersTimeExceeded) {
  for (int k = 1; k <= lab.routers; ++k) {
    // A silent router would only run into the timeout;
    // SilentRouterTimesOutAndKeepsThePreviousReply covers those.
    if (lab.IsSilent(k)) continue;
    SCOPED_TRACE("router " + std::to_string(k));
    // A request with TTL k expires at router k, whose address sits at index k - 1.
    ExpectAnswer(lab.dest, static_cast<std::uint8_t>(k), platform::IP_TTL_EXPIRED_TRANSIT, lab.routerAddress[k - 1]);
  }
}

TEST_F(LabPing, TtlBeyondTheRouteGetsTheDestinationsEchoReply) {
  struct Case {
    int ttl;
    std::uint16_t dataSize;
  };
  // The smallest TTL that still reaches the destination: with 5 routers, 6.
  const int past = lab.routers + 1;
  // The TTLs run from just enough up to 255, the largest the field holds, and the payloads include
  // an empty one.
  for (Case c : {Case{past, 32}, Case{64, 32}, Case{255, 32}, Case{past, 0}, Case{past, 1000}}) {
    SCOPED_TRACE("TTL " + std::to_string(c.ttl) + ", " + std::to_string(c.dataSize) + " bytes");
    echo.DataSize = c.dataSize;
    ExpectAnswer(lab.dest, static_cast<std::uint8_t>(c.ttl), platform::IP_SUCCESS, lab.dest);
    EXPECT_EQ(echo.Reply.DataSize, c.dataSize);
    // The destination answers with TTL 64, less one for every router.
    if (echo.Reply.Options.Ttl != 0) {
      // With 5 routers this is 59. A reply that carries a TTL of 0 skips the check.
      EXPECT_EQ(echo.Reply.Options.Ttl, 64 - lab.routers);
    }
  }
}

TEST_F(LabPing, SilentRouterTimesOutAndKeepsThePreviousReply) {
  ASSERT_FALSE(lab.silent.empty()) << "the lab has no silent router";
  // Gives the client a known reply to keep, and leaves the address set and resolved, so the waits
  // measured below hold no look-up.
  ExpectAnswer(lab.dest, static_cast<std::uint8_t>(lab.routers + 1), platform::IP_SUCCESS, lab.dest);
  // Has to be a copy: a reference would follow any change to echo.Reply and the comparison would
  // always succeed.
  const ICMP_ECHO_REPLY previous = echo.Reply;

  for (int k : lab.silent) {
    SCOPED_TRACE("router " + std::to_string(k));
    echo.TTL = static_cast<std::uint8_t>(k);
    echo.Timeout = kSilentTimeout;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(echo.Ping(), 0u);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(echo.LastError, kTimedOut);
    EXPECT_EQ(echo.ErrorText, kTimedOutText);
    // Only the lower bound is checked, so a slow machine cannot fail the test by waiting longer.
    EXPECT_GE(waited, std::chrono::milliseconds(kSilentTimeout)) << "gave up before the timeout";
    EXPECT_TRUE(SameReply(echo.Reply, previous));
  }
}

TEST_F(LabPing, UnreachableRouteGivesItsStatusFromTheReportingRouter) {
  struct Case {
    std::string address;
    std::uint32_t status;
    int router;
  };
  // The status tells the two kinds of failure apart, and the sender's address shows which router
  // reported it.
  for (const Case& c : {Case{lab.unreachableAddress, platform::IP_DEST_HOST_UNREACHABLE, lab.unreachableRouter},
                        Case{lab.noRouteAddress, platform::IP_DEST_NET_UNREACHABLE, lab.noRouteRouter}}) {
    SCOPED_TRACE(c.address);
    ExpectAnswer(c.address, 64, c.status, lab.routerAddress[c.router - 1]);
  }
}

// The destination answers every echo request to its duplicating address twice,
// so a copy of each answer is on its way while the next request waits. Each
// request differs from the one before in what its answer shows.
TEST_F(LabPing, DuplicateOfAnEarlierAnswerIsNotTakenForTheNextRequest) {
  struct Case {
    int ttl;
    std::uint16_t dataSize;
  };
  // Neighbours differ in size, status or sender, also from the last case back to the first. If the
  // late copy of the 32-byte answer were taken for the second request, its DataSize would read 32
  // instead of 100. Five rounds make 30 requests on one client.
  const std::vector<Case> sequence{{64, 32}, {64, 100}, {1, 32}, {64, 0}, {lab.routers + 1, 7}, {2, 32}};
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : sequence) {
      SCOPED_TRACE("round " + std::to_string(round) + ", TTL " + std::to_string(c.ttl) + ", " +
                   std::to_string(c.dataSize) + " bytes");
      echo.DataSize = c.dataSize;
      // A low TTL still ends at a router, even on the way to the duplicating address, so the
      // routers at TTL 1 and 2 must not be silent.
      if (c.ttl <= lab.routers) {
        ExpectAnswer(lab.duplicateAddress, static_cast<std::uint8_t>(c.ttl), platform::IP_TTL_EXPIRED_TRANSIT,
                     lab.routerAddress[c.ttl - 1]);
      } else {
        ExpectAnswer(lab.duplicateAddress, static_cast<std::uint8_t>(c.ttl), platform::IP_SUCCESS,
                     lab.duplicateAddress);
        EXPECT_EQ(echo.Reply.DataSize, c.dataSize);
      }
    }
  }
}

// --- Many echo clients at once ------------------------------------------------

// One thread per TTL 1..255, each with its own echo client, all sending at the
// same moment, round after round: every answer must be the one for its own
// request.
TEST(LabConcurrent, EveryTtlAtOnceGetsItsOwnAnswer) {
  const lab::Facts& lab = lab::Get();
  constexpr int kThreads = 255;
  constexpr int kRounds = 3;

  // The threads only record what they saw; the main thread does the checking, where a failed
  // ASSERT can end the whole test.
  struct Outcome {
    std::uint32_t count = 0;
    std::int32_t lastError = 0;
    std::uint32_t status = 0;
    std::uint32_t address = 0;
  };
  // Sized before any thread starts and never resized, so each thread writes only its own elements
  // and needs no lock.
  std::vector<std::vector<Outcome>> outcomes(kThreads, std::vector<Outcome>(kRounds));
  std::vector<std::string> failures(kThreads);
  std::barrier sync(kThreads);

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      std::unique_ptr<TEnhICMP> echo;
      // An exception that leaves a thread function ends the whole program, so a failed setup is
      // stored as text instead.
      try {
        echo = std::make_unique<TEnhICMP>();
        echo->SetAddress(lab.dest);
        echo->TTL = static_cast<std::uint8_t>(i + 1);
        echo->Timeout = 1000;
        // Resolved before the first round, so that the Pings after the barrier send at once.
        echo->Resolve();
        if (echo->LastError != 0) failures[i] = "resolve: " + echo->ErrorText;
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
      for (int round = 0; round < kRounds; ++round) {
        // A thread whose setup failed must still arrive here, since the barrier waits for all 255
        // and the others would hang. It then skips the Ping.
        sync.arrive_and_wait();
        if (!failures[i].empty()) continue;
        Outcome& o = outcomes[i][round];
        o.count = echo->Ping();
        o.lastError = echo->LastError;
        o.status = echo->Reply.Status;
        o.address = echo->Reply.Address;
      }
    });
  }
  // The results may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    const int ttl = i + 1;
    SCOPED_TRACE("TTL " + std::to_string(ttl));
    ASSERT_EQ(failures[i], "");
    for (int round = 0; round < kRounds; ++round) {
      const Outcome& o = outcomes[i][round];
      if (ttl <= lab.routers && lab.IsSilent(ttl)) {
        EXPECT_EQ(o.count, 0u) << "round " << round;
        EXPECT_EQ(o.lastError, kTimedOut) << "round " << round;
        continue;
      }
      EXPECT_GE(o.count, 1u) << "round " << round << ": " << o.lastError;
      EXPECT_EQ(o.lastError, 0) << "round " << round;
      EXPECT_EQ(o.status, ttl <= lab.routers ? platform::IP_TTL_EXPIRED_TRANSIT : platform::IP_SUCCESS)
          << "round " << round;
      // With 5 routers, TTL 3 must show router 3's address and TTL 6 to 255 the destination's.
      EXPECT_EQ(o.address, lab::Ipv4(lab.AnswererAt(ttl))) << "round " << round;
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
