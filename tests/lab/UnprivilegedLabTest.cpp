// The echo client in the lab as a user without CAP_NET_RAW, started by
// `lab.sh unprivileged NAME admitted|refused`: with a group that the client
// namespace's ping_group_range admits it probes through the ICMP datagram
// socket; with neither it cannot be constructed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "Echo6Cases.h"
#include "LabFacts.h"
#include "SplitPingCases.h"
#include "platform/IcmpApi.h"
#include "platform/WinSock.h"
#include "probe/EnhIcmp.h"

namespace {

// Probes the lab from a process without raw-socket rights and checks which node answered, or that
// the client cannot be constructed at all. Each test first asserts the mode the script passed and
// that raw sockets are closed to the process, so a run under the wrong conditions stops there
// instead of failing on the probes. One process has one mode, so the admitted tests and the
// refused one need separate runs.
TEST(LabUnprivileged, AdmittedGroupProbesThroughTheDatagramSocket) {
  const lab::Facts& lab = lab::Get();
  ASSERT_EQ(lab.unprivilegedMode, "admitted") << "start this test through `lab.sh unprivileged NAME admitted`";
  ASSERT_FALSE(lab::HasNetRaw()) << "the process may open raw sockets";
  ASSERT_TRUE(lab::PingGroupAdmits(getgid())) << "ping_group_range does not admit group " << getgid();

  // One client serves all the cases in turn, so state or late packets left from one request would
  // show up in the next.
  TEnhICMP echo;
  struct Case {
    std::string address;
    int ttl;
    std::int32_t lastError;  // of Ping
    std::uint32_t status;    // of the reply, when one came
    std::string from;
  };
  const int silent = lab.silent.empty() ? 0 : *lab.silent.begin();
  // A TTL of n runs out at router n, whose address is at index n - 1; routers + 1 is the first TTL
  // that reaches the destination. The duplicated address alternates long and short TTLs, so a
  // leftover echo reply taken at TTL 1 would show IP_SUCCESS where an expiry is expected.
  std::vector<Case> cases{
      {lab.dest, 1, 0, platform::IP_TTL_EXPIRED_TRANSIT, lab.routerAddress[0]},
      {lab.dest, lab.routers, 0, platform::IP_TTL_EXPIRED_TRANSIT, lab.routerAddress[lab.routers - 1]},
      {lab.dest, lab.routers + 1, 0, platform::IP_SUCCESS, lab.dest},
      {lab.unreachableAddress, 64, 0, platform::IP_DEST_HOST_UNREACHABLE,
       lab.routerAddress[lab.unreachableRouter - 1]},
      // Every answer from this address comes twice: the copy must not be taken
      // for the next request's answer.
      {lab.duplicateAddress, 64, 0, platform::IP_SUCCESS, lab.duplicateAddress},
      {lab.duplicateAddress, 1, 0, platform::IP_TTL_EXPIRED_TRANSIT, lab.routerAddress[0]},
      {lab.duplicateAddress, 64, 0, platform::IP_SUCCESS, lab.duplicateAddress},
      {lab.duplicateAddress, 2, 0, platform::IP_TTL_EXPIRED_TRANSIT, lab.routerAddress[1]},
  };
  if (silent != 0) cases.push_back({lab.dest, silent, platform::IP_REQ_TIMED_OUT, 0, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " TTL " + std::to_string(c.ttl));
    echo.SetAddress(c.address);
    echo.TTL = static_cast<std::uint8_t>(c.ttl);
    // A case meant to time out waits 300 ms, not the 2000 ms allowed for a real answer.
    echo.Timeout = c.lastError == 0 ? 2000 : 300;
    std::uint32_t count = echo.Ping();
    EXPECT_EQ(echo.LastError, c.lastError) << echo.ErrorText;
    if (c.lastError != 0) {
      EXPECT_EQ(count, 0u);
      continue;
    }
    EXPECT_GE(count, 1u);
    EXPECT_EQ(echo.Reply.Status, c.status);
    EXPECT_EQ(echo.Reply.Address, lab::Ipv4(c.from));
  }
}

TEST(LabUnprivileged, AdmittedGroupProbesIpv6ThroughTheDatagramSocket) {
  const lab::Facts& lab = lab::Get();
  ASSERT_EQ(lab.unprivilegedMode, "admitted") << "start this test through `lab.sh unprivileged NAME admitted`";
  ASSERT_FALSE(lab::HasNetRaw()) << "the process may open raw sockets";
  TEnhICMP echo;
  lab::ExpectIpv6Answers(echo, lab);
}

TEST(LabUnprivileged, AdmittedGroupProbesInSplitPingsServedOnOneThread) {
  const lab::Facts& lab = lab::Get();
  ASSERT_EQ(lab.unprivilegedMode, "admitted") << "start this test through `lab.sh unprivileged NAME admitted`";
  ASSERT_FALSE(lab::HasNetRaw()) << "the process may open raw sockets";
  lab::ExpectSplitPingsOfEveryHop(lab);
}

TEST(LabUnprivileged, NeitherRawSocketNorAdmittedGroupFailsConstruction) {
  const lab::Facts& lab = lab::Get();
  ASSERT_EQ(lab.unprivilegedMode, "refused") << "start this test through `lab.sh unprivileged NAME refused`";
  ASSERT_FALSE(lab::HasNetRaw()) << "the process may open raw sockets";
  ASSERT_FALSE(lab::PingGroupAdmits(getgid())) << "ping_group_range admits group " << getgid();

  // FAIL returns from the test, so the start-up count below is checked only once the constructor
  // has thrown.
  try {
    TEnhICMP echo;
    FAIL() << "an echo client was constructed";
  } catch (const TICMPException& e) {
    EXPECT_STREQ(e.what(), "Unable to get ping handle");
  }
  // The destructor does not run for an object whose constructor threw, so the start-up has to be
  // given back during the failed construction itself.
  EXPECT_EQ(platform::testing::StartupCount(), 0) << "the failed construction kept its Winsock start-up";
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
