/*
 * Checks how an echo client turns its address text into an IP address and a host name, and when a
 * ping repeats that work. Tests set the text with SetAddress, call Resolve or go straight to Ping,
 * then read the client's public fields and the counters of the name table and the scripted helper,
 * both of which the shared bench installs. Successes and failures run as parameterised tables;
 * single tests cover when a resolution is kept or redone.
 */
#include "tests/probe/EchoFixture.h"

namespace {

using fakeicmp::Reply;

using fakenames::AddressOf;

class Resolve : public EchoBench {
 protected:
  // Built after the bench has installed the fake helper and names, and destroyed before the bench
  // resets them.
  TEnhICMP echo;
};

struct ResolvedCase {
  std::string address;
  std::string hostName;
  const char* hostIP;
  int forwardCalls;
};

void PrintTo(const ResolvedCase& c, std::ostream* os) { *os << '"' << c.address.substr(0, 40) << "\"..."; }

class ResolveFound : public Resolve, public ::testing::WithParamInterface<ResolvedCase> {};

TEST_P(ResolveFound, SetsTheAddressAndNames) {
  const ResolvedCase& c = GetParam();
  echo.LastError = 1;
  echo.ErrorText = "stale";
  echo.SetAddress(c.address);
  echo.Resolve();
  EXPECT_TRUE(echo.Resolved);
  EXPECT_EQ(echo.LastError, 0);
  EXPECT_EQ(echo.ErrorText, "");
  EXPECT_EQ(echo.IPAddress, AddressOf(c.hostIP));
  EXPECT_EQ(echo.HostName, c.hostName);
  EXPECT_EQ(echo.HostIP, c.hostIP);
  EXPECT_EQ(echo.Address, c.address);
  EXPECT_EQ(table_.ForwardCalls(), c.forwardCalls);
}

// Long texts that inet_addr takes: leading zeros before the first part.
std::string Padded(std::size_t length, const std::string& tail) {
  return std::string(length - tail.size(), '0') + tail;
}

// 10.8 has two parts, and inet_addr spreads the last over the remaining 24 bits: 10.0.0.8. That
// address has no reverse entry, so the host name stays as typed while HostIP is the normal form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveFound,
    ::testing::Values(
        // A dotted address with a reverse entry: its name, and no forward look-up.
        ResolvedCase{"10.0.0.7", "dest.lab", "10.0.0.7", 0},
        // Without one: the text itself, which may differ in form from HostIP.
        ResolvedCase{"10.0.0.8", "10.0.0.8", "10.0.0.8", 0},
        ResolvedCase{"10.8", "10.8", "10.0.0.8", 0},
        ResolvedCase{"012.0.0.7", "dest.lab", "10.0.0.7", 0},
        // A name: the official name and address of its entry, whatever the letter case.
        ResolvedCase{"dest.lab", "dest.lab", "10.0.0.7", 1},
        ResolvedCase{"DEST.lab", "dest.lab", "10.0.0.7", 1},
        // Texts longer than the reverse look-up takes are looked up by their address.
        ResolvedCase{Padded(255, "12.0.0.7"), "dest.lab", "10.0.0.7", 0},
        ResolvedCase{Padded(256, "12.0.0.7"), "dest.lab", "10.0.0.7", 0},
        ResolvedCase{Padded(4000, "12.0.0.8"), Padded(4000, "12.0.0.8"), "10.0.0.8", 0}),
    [](const ::testing::TestParamInfo<ResolvedCase>& info) {
      // Test names may hold only letters, digits and underscores, so the address itself cannot
      // serve; the index keeps cases of equal length apart.
      return std::to_string(info.index) + "_" + std::to_string(info.param.address.size()) + "chars";
    });

TEST_F(Resolve, LongDottedTextsStillGetTheirReverseName) {
  echo.SetAddress(Padded(300, "12.0.0.1"));
  echo.Resolve();
  EXPECT_EQ(echo.HostName, "router1.lab");
  EXPECT_EQ(table_.ReverseCalls(), 1);
}

// Without ReverseLiteral an address text is its own name and nothing is asked;
// a name is still looked up.
TEST_F(Resolve, WithoutReverseLiteralAnAddressTextAsksNothing) {
  table_.AddReverse6("2001:db8::7", "dest.lab");
  struct Case {
    std::string text, hostName, hostIP;
    int forward;
  };
  for (const Case& c : {Case{"10.0.0.7", "10.0.0.7", "10.0.0.7", 0}, Case{"012.0.0.7", "012.0.0.7", "10.0.0.7", 0},
                        Case{Padded(300, "12.0.0.1"), Padded(300, "12.0.0.1"), "10.0.0.1", 0},
                        Case{"2001:db8::7", "2001:db8::7", "2001:db8::7", 0},
                        Case{"[2001:db8::7]", "[2001:db8::7]", "2001:db8::7", 0},
                        Case{"dest.lab", "dest.lab", "10.0.0.7", 1}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    table_.ResetCounts();
    TEnhICMP echo;
    echo.ReverseLiteral = false;
    echo.SetAddress(c.text);
    echo.Resolve();
    EXPECT_TRUE(echo.Resolved);
    EXPECT_EQ(echo.HostName, c.hostName);
    EXPECT_EQ(echo.HostIP, c.hostIP);
    EXPECT_EQ(table_.ReverseCalls(), 0);
    EXPECT_EQ(table_.ForwardCalls(), c.forward);
  }
}

TEST_F(Resolve, OnlyTheFirstAddressOfAnEntryCounts) {
  table_.AddForward("alias.lab", "dest.lab", "10.0.0.9");
  echo.SetAddress("alias.lab");
  echo.Resolve();
  EXPECT_EQ(echo.HostName, "dest.lab");
  EXPECT_EQ(echo.HostIP, "10.0.0.9");
}

struct FailedCase {
  const char* name;
  int code;
  const char* text;
};

void PrintTo(const FailedCase& c, std::ostream* os) { *os << c.name; }

class ResolveFails : public Resolve, public ::testing::WithParamInterface<FailedCase> {};

TEST_P(ResolveFails, LeavesTheCodeAndItsTextAndTheOldNames) {
  const FailedCase& c = GetParam();
  table_.FailName("later.lab", platform::WSATRY_AGAIN);
  table_.FailName("broken.lab", platform::WSANO_RECOVERY);
  table_.FailName("v6only.lab", platform::WSANO_DATA);
  // A success first, so that there are old names to keep. After the failure HostName and HostIP
  // still describe dest.lab, so they mean something for Address only while Resolved is true.
  echo.SetAddress("dest.lab");
  echo.Resolve();
  ASSERT_TRUE(echo.Resolved);

  echo.SetAddress(c.name);
  echo.Resolve();
  EXPECT_FALSE(echo.Resolved);
  EXPECT_EQ(echo.LastError, c.code);
  EXPECT_EQ(echo.ErrorText, c.text);
  EXPECT_EQ(echo.IPAddress, INADDR_NONE);
  EXPECT_EQ(echo.HostName, "dest.lab");
  EXPECT_EQ(echo.HostIP, "10.0.0.7");
  EXPECT_EQ(echo.Address, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveFails,
                         ::testing::Values(FailedCase{"nosuch.lab", 11001, "没有找到主机"},
                                           FailedCase{"later.lab", 11002, "没有找到非验证主机"},
                                           FailedCase{"broken.lab", 11003, "非可恢复错误"},
                                           FailedCase{"v6only.lab", 11004, "无数据"}));

TEST_F(Resolve, APingAfterAFailedResolveResolvesAgainAndSendsNothing) {
  echo.SetAddress("nosuch.lab");
  echo.Resolve();
  ASSERT_EQ(echo.LastError, 11001);
  // Cleared so that the values checked below can only come from the ping's own resolve.
  echo.LastError = 0;
  echo.ErrorText.clear();

  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.LastError, 11001);
  EXPECT_EQ(echo.ErrorText, "没有找到主机");
  EXPECT_FALSE(echo.Resolved);
  EXPECT_EQ(table_.ForwardCalls(), 2);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
}

TEST_F(Resolve, TheSameTextKeepsTheEchoClientResolved) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 1));
  echo.SetAddress("dest.lab");
  echo.Resolve();
  // A separate string with equal content: the comparison is by text, so the resolution stands and
  // the ping makes no second look-up.
  echo.SetAddress(std::string("dest.lab"));
  EXPECT_TRUE(echo.Resolved);
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(table_.ForwardCalls(), 1);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 1);
}

TEST_F(Resolve, AChangeOfLetterCaseIsANewText) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 1));
  echo.SetAddress("dest.lab");
  echo.Resolve();
  // The table finds a name in any letter case, but the client compares texts exactly, so this
  // costs a second look-up.
  echo.SetAddress("Dest.lab");
  EXPECT_FALSE(echo.Resolved);
  EXPECT_EQ(echo.Address, "Dest.lab");
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(table_.ForwardCalls(), 2);
  EXPECT_EQ(table_.LastForwardName(), "Dest.lab");
}

TEST_F(Resolve, APingOfAnUnresolvedEchoClientResolvesFirst) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 1));
  echo.SetAddress("dest.lab");
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_TRUE(echo.Resolved);
  EXPECT_EQ(fakeicmp::GetLastRequest().destination, AddressOf("10.0.0.7"));
}

// Texts that are no dotted address go to the forward look-up as they are.
TEST_F(Resolve, TextsThatAreNoAddressAreLookedUpAsNames) {
  table_.AddForward("255.255.255.255", "broadcast.lab", "10.0.0.255");
  // The explicit length 13 keeps the zero byte and the junk in the string (8 + 1 + 4), yet the
  // name service is asked only for the part before the zero.
  struct {
    std::string address;
    const char* asked;
  } const cases[] = {{"255.255.255.255", "255.255.255.255"},
                     {"", ""},
                     {"10.0.0.7 ", "10.0.0.7 "},
                     {std::string("dest.lab\0junk", 13), "dest.lab"}};
  for (const auto& c : cases) {
    int before = table_.ForwardCalls();
    echo.SetAddress(c.address);
    echo.Resolve();
    EXPECT_EQ(table_.ForwardCalls(), before + 1) << c.asked;
    EXPECT_EQ(table_.LastForwardName(), c.asked);
  }
  echo.SetAddress("255.255.255.255");
  echo.Resolve();
  EXPECT_EQ(echo.HostName, "broadcast.lab");
  EXPECT_EQ(echo.HostIP, "10.0.0.255");
}

}  // namespace
