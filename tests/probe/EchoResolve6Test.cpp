// Which family a host text takes: IPv6 literals and names without an IPv4
// address go to IPv6, everything else resolves exactly as before; the allowed
// family keeps a resolution to one of them.
#include <arpa/inet.h>

#include "tests/probe/EchoFixture.h"

namespace {

class Resolve6 : public EchoBench {
 protected:
  Resolve6() {
    table_.AddForward6("dest.lab", "dest.lab", "2001:db8::7");
    table_.AddForward6("v6only.lab", "v6only.lab", "2001:db8::6");
    table_.AddReverse6("2001:db8::7", "dest.lab");
    table_.FailName("flaky.lab", platform::WSATRY_AGAIN);
  }

  void ResolveText(const std::string& text, int allowed = AF_UNSPEC) {
    echo.AllowedFamily = allowed;
    echo.SetAddress(text);
    echo.Resolve();
  }

  TEnhICMP echo;
};

struct Found {
  std::string text;
  int allowed;
  int family;
  std::string hostName;
  std::string hostIP;
  int forward4Calls, forward6Calls;  // what the name service was asked
};

TEST_F(Resolve6, TextsResolveToTheirFamily) {
  std::vector<Found> const cases{
      // IPv6 literals: no forward look-up; the reverse name, else the text as typed.
      {"2001:db8::7", AF_UNSPEC, AF_INET6, "dest.lab", "2001:db8::7", 0, 0},
      {"2001:DB8:0:0::0:8", AF_UNSPEC, AF_INET6, "2001:DB8:0:0::0:8", "2001:db8::8", 0, 0},
      {"[2001:db8::8]", AF_UNSPEC, AF_INET6, "[2001:db8::8]", "2001:db8::8", 0, 0},
      {"fe80::1%lo", AF_UNSPEC, AF_INET6, "fe80::1%lo", "fe80::1%lo", 0, 0},
      {"2001:db8::8", AF_INET6, AF_INET6, "2001:db8::8", "2001:db8::8", 0, 0},
      // A name with an IPv4 address keeps to it; one without takes IPv6.
      {"dest.lab", AF_UNSPEC, AF_INET, "dest.lab", "10.0.0.7", 1, 0},
      {"v6only.lab", AF_UNSPEC, AF_INET6, "v6only.lab", "2001:db8::6", 1, 1},
      // Kept to IPv6: only the IPv6 look-up.
      {"dest.lab", AF_INET6, AF_INET6, "dest.lab", "2001:db8::7", 0, 1},
  };
  for (const Found& c : cases) {
    SCOPED_TRACE(c.text + (c.allowed == AF_INET6 ? " (IPv6 only)" : ""));
    table_.ResetCounts();
    ResolveText(c.text, c.allowed);
    ASSERT_TRUE(echo.Resolved) << echo.LastError;
    EXPECT_EQ(echo.LastError, 0);
    EXPECT_EQ(echo.Family, c.family);
    EXPECT_EQ(echo.HostName, c.hostName);
    EXPECT_EQ(echo.HostIP, c.hostIP);
    EXPECT_EQ(echo.Destination().Text(), c.hostIP);
    EXPECT_EQ(table_.ForwardCalls(), c.forward4Calls);
    EXPECT_EQ(table_.Forward6Calls(), c.forward6Calls);
    if (c.family == AF_INET6) {
      EXPECT_EQ(echo.IPAddress, 0u);
    }
  }
}

struct NotFound {
  std::string text;
  int allowed;
  std::int32_t error;
  int forward6Calls;
};

TEST_F(Resolve6, FailuresKeepTheIpv4LookUpsError) {
  std::vector<NotFound> const cases{
      // Neither family: the IPv4 look-up's own code stands.
      {"nosuch.lab", AF_UNSPEC, platform::WSAHOST_NOT_FOUND, 1},
      {"flaky.lab", AF_UNSPEC, platform::WSATRY_AGAIN, 1},
      // Kept to IPv4: an IPv6 literal is a name, as it always was, and the
      // IPv6 look-up is never made.
      {"2001:db8::7", AF_INET, platform::WSAHOST_NOT_FOUND, 0},
      {"v6only.lab", AF_INET, platform::WSAHOST_NOT_FOUND, 0},
      // Kept to IPv6: a dotted text or a name without an IPv6 address.
      {"10.0.0.7", AF_INET6, platform::WSAHOST_NOT_FOUND, 1},
      {"nosuch.lab", AF_INET6, platform::WSAHOST_NOT_FOUND, 1},
  };
  for (const NotFound& c : cases) {
    SCOPED_TRACE(c.text + (c.allowed == AF_INET6 ? " (IPv6 only)" : c.allowed == AF_INET ? " (IPv4 only)" : ""));
    table_.ResetCounts();
    ResolveText(c.text, c.allowed);
    EXPECT_FALSE(echo.Resolved);
    EXPECT_EQ(echo.LastError, c.error);
    EXPECT_EQ(echo.ErrorText, TEnhICMP::ResolveErrorText(static_cast<std::uint32_t>(c.error)));
    EXPECT_EQ(platform::WSAGetLastError(), c.error);
    EXPECT_EQ(echo.IPAddress, INADDR_NONE);
    EXPECT_TRUE(echo.Destination().Empty());
    EXPECT_EQ(table_.Forward6Calls(), c.forward6Calls);
  }
}

TEST_F(Resolve6, TakenAddressesOfEitherFamilyAskNobody) {
  echo.SetAddress("2001:db8::9");
  echo.TakeAddress(*IpAddress::Parse("2001:db8::9"));
  EXPECT_TRUE(echo.Resolved);
  EXPECT_EQ(echo.Family, AF_INET6);
  EXPECT_EQ(echo.HostIP, "2001:db8::9");
  EXPECT_EQ(echo.HostName, "2001:db8::9");
  echo.SetAddress("10.0.0.9");
  echo.TakeAddress(*IpAddress::Parse("10.0.0.9"));
  EXPECT_EQ(echo.Family, AF_INET);
  EXPECT_EQ(echo.IPAddress, fakenames::AddressOf("10.0.0.9"));
  EXPECT_EQ(echo.HostIP, "10.0.0.9");
  EXPECT_EQ(table_.ForwardCalls() + table_.Forward6Calls() + table_.ReverseCalls(), 0);
}

// The scripted helper has no IPv6 entry points: an IPv6 request fails with a
// general failure and nothing goes out.
TEST_F(Resolve6, AHelperWithoutIpv6EntryPointsSendsNothing) {
  ResolveText("2001:db8::7");
  ASSERT_TRUE(echo.Resolved);
  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.LastError, static_cast<std::int32_t>(platform::IP_GENERAL_FAILURE));
  EXPECT_EQ(echo.ErrorText, TEnhICMP::EchoStatusText(platform::IP_GENERAL_FAILURE));
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
}

TEST(IpAddress, ComparesFamilyAndBytes) {
  auto const v4 = IpAddress::Parse("10.0.0.1");
  auto const v6 = IpAddress::Parse("2001:db8::1");
  auto const scoped = IpAddress::Parse("[fe80::1%1]");
  ASSERT_TRUE(v4 && v6 && scoped);
  EXPECT_EQ(*v4, IpAddress::FromV4(fakenames::AddressOf("10.0.0.1")));
  EXPECT_FALSE(*v4 == *v6);
  EXPECT_EQ(*v6, *IpAddress::Parse("2001:DB8:0::1"));
  EXPECT_EQ(*scoped, *IpAddress::Parse("fe80::1")) << "the scope does not count";
  EXPECT_FALSE(IpAddress() == IpAddress::FromV4(0)) << "no address is not 0.0.0.0";
  EXPECT_FALSE(IpAddress() == IpAddress::Parse("::"));
  for (const char* text : {"", "dest.lab", "10.8", "2001:db8::1::2", "[2001:db8::1", "10.0.0.1 "})
    EXPECT_FALSE(IpAddress::Parse(text)) << text;
}

}  // namespace
