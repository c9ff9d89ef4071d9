#include "tests/probe/EchoFixture.h"

namespace {

using fakeicmp::Reply;
using fakeicmp::Failure;

using fakenames::AddressOf;

// The base constructor has set the fake module's name before the echo member is built, so the
// client loads the fake. On the way out the client is destroyed first, while the fakes are still
// in place.
class Ping : public EchoBench {
 protected:
  Ping() {
    echo.SetAddress("10.0.0.7");
    echo.Resolve();
  }
  static bool ReplyIsZero(const platform::ICMP_ECHO_REPLY& reply) {
    const platform::ICMP_ECHO_REPLY zero{};
    return std::memcmp(&reply, &zero, sizeof zero) == 0;
  }
  TEnhICMP echo;
};

struct RequestCase {
  std::uint16_t dataSize;
  std::uint8_t ttl;
  std::uint32_t timeout;
  std::uint8_t flags;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << "size " << c.dataSize << " ttl " << int{c.ttl} << " timeout " << c.timeout;
}

class PingRequest : public Ping, public ::testing::WithParamInterface<RequestCase> {};

// The fields are set after Resolve and just before Ping, so values copied at an earlier moment
// would show up here.
TEST_P(PingRequest, SendsWhatTheFieldsSayAtTheTimeOfThePing) {
  const RequestCase& c = GetParam();
  fakeicmp::SetDefault(Reply("10.0.0.7", 2));
  echo.DataSize = c.dataSize;
  echo.TTL = c.ttl;
  echo.Timeout = c.timeout;
  echo.IPFlags = c.flags;
  ASSERT_EQ(echo.Ping(), 1u);
  fakeicmp::LastRequest sent = fakeicmp::GetLastRequest();
  EXPECT_EQ(sent.destination, AddressOf("10.0.0.7"));
  EXPECT_EQ(sent.size, c.dataSize);
  EXPECT_TRUE(sent.payloadAllX);
  // The reply buffer is the payload plus 28 bytes: 1472 gives 1500, and 65535 gives 65563, which
  // no longer fits in 16 bits.
  EXPECT_EQ(sent.replySize, std::uint32_t{c.dataSize} + 28);
  EXPECT_EQ(sent.timeout, c.timeout);
  EXPECT_EQ(sent.ttl, c.ttl);
  EXPECT_EQ(sent.tos, 0);
  EXPECT_EQ(sent.flags, c.flags);
  EXPECT_EQ(sent.optionsSize, 0);
}

// The cases take in the ends of the ranges: payloads of 0 and 65535 bytes, TTLs of 1 and 255,
// timeouts of 0 and the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(Cases, PingRequest,
                         ::testing::Values(RequestCase{32, 64, 4000, 0},  // the defaults
                                           RequestCase{32, 1, 0, 0},      // no minimum timeout
                                           RequestCase{0, 30, 3000, 0}, RequestCase{1, 255, 9999, 0x02},
                                           RequestCase{1472, 7, 1, 0},
                                           RequestCase{65535, 12, 0xFFFFFFFFu, 0}));

// Expects literal numbers and sets no field, so a changed default fails here: 32 bytes of payload
// and 32 + 28 = 60 for the reply.
TEST_F(Ping, TheDefaultsSendThirtyTwoXsWithRoomForSixtyBytes) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 2));
  ASSERT_EQ(echo.Ping(), 1u);
  fakeicmp::LastRequest sent = fakeicmp::GetLastRequest();
  EXPECT_EQ(sent.size, 32);
  EXPECT_TRUE(sent.payloadAllX);
  EXPECT_EQ(sent.replySize, 60u);
  EXPECT_EQ(sent.ttl, 64);
  EXPECT_EQ(sent.timeout, 4000u);
}

struct ReplyCase {
  const char* from;
  std::uint32_t status;
  std::uint32_t rtt;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << "status " << c.status; }

class PingReply : public Ping, public ::testing::WithParamInterface<ReplyCase> {};

// A router's report is a reply like any other: it is copied, not turned into an error.
TEST_P(PingReply, IsCopiedWhateverItsStatus) {
  const ReplyCase& c = GetParam();
  echo.TTL = 3;
  // The script is set for TTL 3, so the client has to send with that TTL to get this reply.
  fakeicmp::SetScript(3, {Reply(c.from, c.rtt, c.status)});
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(echo.LastError, 0);
  EXPECT_EQ(echo.ErrorText, "");
  EXPECT_EQ(echo.Reply.Address, AddressOf(c.from));
  EXPECT_EQ(echo.Reply.Status, c.status);
  EXPECT_EQ(echo.Reply.RoundTripTime, c.rtt);
  EXPECT_EQ(echo.Reply.DataSize, 32);
}

// A status of 11050 inside a reply leaves LastError at 0. The same number as the error of a failed
// request, in the PingFailure cases, ends up in LastError.
INSTANTIATE_TEST_SUITE_P(Cases, PingReply,
                         ::testing::Values(ReplyCase{"10.0.0.7", 0, 0}, ReplyCase{"10.0.0.3", 11013, 17},
                                           ReplyCase{"10.0.0.2", 11003, 4}, ReplyCase{"10.0.0.1", 11050, 4000}));

struct FailureCase {
  std::uint32_t error;
  const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.error; }

class PingFailure : public Ping, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PingFailure, LeavesTheCodeAndTextAndKeepsThePreviousReply) {
  const FailureCase& c = GetParam();
  // Three pings use up this script in order. The first failure must leave Reply zeroed, the
  // success must clear the error and fill Reply, and the second failure must keep that reply,
  // recognisable by its round trip of 9.
  fakeicmp::SetScript(64, {Failure(c.error), Reply("10.0.0.7", 9), Failure(c.error)});

  EXPECT_EQ(echo.Ping(), 0u);
  // LastError is signed while the code is not: 4294967295 is stored as -1, yet the expected text
  // still shows the unsigned number.
  EXPECT_EQ(echo.LastError, static_cast<std::int32_t>(c.error));
  EXPECT_EQ(echo.ErrorText, c.text);
  EXPECT_TRUE(ReplyIsZero(echo.Reply));

  ASSERT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(echo.LastError, 0);
  EXPECT_EQ(echo.ErrorText, "");
  const platform::ICMP_ECHO_REPLY good = echo.Reply;

  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.LastError, static_cast<std::int32_t>(c.error));
  EXPECT_EQ(echo.ErrorText, c.text);
  EXPECT_EQ(std::memcmp(&echo.Reply, &good, sizeof good), 0);
  EXPECT_EQ(echo.Reply.RoundTripTime, 9u);
  // Failed requests count as sent too, so the three pings give 3.
  EXPECT_EQ(fakeicmp::GetCounters().sent, 3);
}

// The first three codes have texts of their own; the others fall back to a general text that ends
// in the number.
INSTANTIATE_TEST_SUITE_P(Cases, PingFailure,
                         ::testing::Values(FailureCase{11010, "请求超时"}, FailureCase{11050, "常规失败"},
                                           FailureCase{11001, "缓存太小"}, FailureCase{11022, "ICMP 错误 #11022"},
                                           FailureCase{87, "ICMP 错误 #87"},
                                           FailureCase{4294967295u, "ICMP 错误 #4294967295"}));

TEST_F(Ping, EachEchoClientSendsThroughItsOwnHandle) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 1));
  TEnhICMP other;
  other.SetAddress("10.0.0.7");
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(other.Ping(), 1u);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 2);
  // One handle belongs to the fixture's client and one to the local client.
  EXPECT_EQ(fakeicmp::GetCounters().created, 2);
}

// The scripted helper has only the blocking request: the caller is told so,
// and a split ping sends nothing.
TEST_F(Ping, AHelperWithoutTheSplitRequestSplitsNoPing) {
  fakeicmp::SetDefault(Reply("10.0.0.7", 1));
  EXPECT_FALSE(echo.CanSplitPing());
  EXPECT_FALSE(echo.StartPing());
  EXPECT_EQ(echo.LastError, 11050);
  EXPECT_EQ(echo.ErrorText, "常规失败");
  EXPECT_EQ(echo.PingDescriptor(), -1);
  // With no ping under way, even a waiting TakePing returns Failed, and its own code 11011
  // replaces the 11050 left by StartPing.
  EXPECT_EQ(echo.TakePing(true), TEnhICMP::PingEnd::Failed);
  EXPECT_EQ(echo.LastError, 11011);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
  EXPECT_TRUE(ReplyIsZero(echo.Reply));
  // The blocking request goes on as ever.
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(echo.LastError, 0);
}

}  // namespace
