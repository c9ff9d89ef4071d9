// The ICMPv6 parser: what it takes from well-formed messages, and the
// malformed ones it refuses.
#include "platform/icmp/Icmp6Packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

#include <cstring>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/icmp/IcmpStatus.h"

namespace {

using namespace platform;
using namespace platform::icmp;

// Parses an address into its 16 bytes in network order. A malformed text is reported as a test
// failure but does not stop the caller, which goes on with what it got.
Address6 A6(const char* text) {
  Address6 a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1);
  return a;
}

// Builds an echo message with code 0 and `data` bytes of X behind the 8-byte header. Identifier
// and sequence are written high byte first; the checksum stays zero, as the parser under test
// takes such messages.
std::vector<std::uint8_t> Echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::size_t data) {
  std::vector<std::uint8_t> m{type, 0, 0, 0, std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(seq >> 8),
                              std::uint8_t(seq)};
  m.resize(8 + data, 'X');
  return m;
}

// An ICMPv6 error quoting our request to `to`: the error's header, the quoted
// IPv6 header (next header `next`) and the request's start.
std::vector<std::uint8_t> Error(std::uint8_t type, std::uint8_t code, const char* to, std::uint8_t next = 58,
                                std::size_t quotedIcmp = 8 + 32) {
  std::vector<std::uint8_t> m{type, code, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> ip(40, 0);
  ip[0] = 0x60;
  ip[4] = 0;
  ip[5] = 40;  // payload length of the original
  // 40 is the 8-byte echo header plus 32 bytes of data. It stays 40 when quotedIcmp shortens the
  // request, as in a real quote cut by a router, where the header still tells the original length.
  ip[6] = next;
  ip[7] = 1;
  Address6 const from = A6("2001:db8:77:1::1"), dest = A6(to);
  // In an IPv6 header the source lies at offset 8 and the destination at offset 24, 16 bytes each.
  std::memcpy(ip.data() + 8, from.data(), 16);
  std::memcpy(ip.data() + 24, dest.data(), 16);
  m.insert(m.end(), ip.begin(), ip.end());
  auto request = Echo(kIcmp6EchoRequest, 0x1234, 0x0102, 32);
  request.resize(quotedIcmp);
  m.insert(m.end(), request.begin(), request.end());
  return m;
}

TEST(Icmp6Packet, EchoReplyGivesItsIdentifierSequenceAndData) {
  Address6 const from = A6("2001:db8:77:7::2");
  auto const m = Echo(kIcmp6EchoReply, 0xbeef, 7, 32);
  auto const p = ParseIcmp6Message(m, from);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, PacketKind::EchoReply);
  EXPECT_EQ(p->id, 0xbeef);
  EXPECT_EQ(p->sequence, 7);
  EXPECT_EQ(p->source, from);
  EXPECT_EQ(p->target, from);
  EXPECT_EQ(p->data.size(), 32u);
  // The data is a view into the message, not a copy, so the message has to outlive the parsed
  // packet.
  EXPECT_EQ(p->data.data(), m.data() + 8);
  EXPECT_TRUE(AnswersRequest(*p, {0xbeef, 7, from}));
  // Each refused request differs in one thing only: the identifier, the sequence, then the target.
  // An absent identifier leaves that field out of the comparison, but sequence and target still
  // have to match.
  EXPECT_FALSE(AnswersRequest(*p, {0xbeee, 7, from}));
  EXPECT_FALSE(AnswersRequest(*p, {std::nullopt, 8, from}));
  EXPECT_FALSE(AnswersRequest(*p, {std::nullopt, 7, A6("::1")}));
}

TEST(Icmp6Packet, ErrorGivesTheQuotedRequestAndItsDestination) {
  Address6 const router = A6("2001:db8:77:3::2");
  for (std::uint8_t type : {kIcmp6TimeExceeded, kIcmp6DestUnreachable, kIcmp6PacketTooBig, kIcmp6ParameterProblem}) {
    SCOPED_TRACE(int{type});
    auto const p = ParseIcmp6Message(Error(type, 0, "2001:db8:77:9::2"), router);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, PacketKind::EchoError);
    EXPECT_EQ(p->type, type);
    EXPECT_EQ(p->id, 0x1234);
    EXPECT_EQ(p->sequence, 0x0102);
    EXPECT_EQ(p->source, router);
    // The target is the destination inside the quote, which ties the error to the request, while
    // the source is the router that sent it.
    EXPECT_EQ(p->target, A6("2001:db8:77:9::2"));
    EXPECT_TRUE(p->data.empty());
  }
}

// Each case spoils one property of a message that would otherwise be taken, so a refusal points to
// the check that its name describes.
TEST(Icmp6Packet, MalformedOrForeignMessagesGiveNothing) {
  Address6 const from = A6("2001:db8::1");
  auto reply = Echo(kIcmp6EchoReply, 1, 1, 0);
  auto badCode = reply;
  badCode[1] = 1;
  auto badVersion = Error(kIcmp6TimeExceeded, 0, "2001:db8::2");
  // Offset 8 is the first byte of the quoted IP header, whose high four bits hold the version:
  // 0x40 says version 4.
  badVersion[8] = 0x40;
  auto notOurs = Error(kIcmp6TimeExceeded, 0, "2001:db8::2");
  // Offset 8 + 40 is the type byte of the quoted ICMPv6 message, behind the error's header and the
  // quoted IPv6 header.
  notOurs[8 + 40] = kIcmp6EchoReply;
  auto shortPayload = Error(kIcmp6TimeExceeded, 0, "2001:db8::2");
  // The low byte of the quoted payload length. With 7 the original was shorter than the 8-byte
  // echo header, though the quoted bytes are still there.
  shortPayload[8 + 5] = 7;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> const cases{
      {"empty", {}},
      {"shorter than a header", std::vector<std::uint8_t>(reply.begin(), reply.begin() + 7)},
      {"echo reply with a code", badCode},
      {"echo request", Echo(kIcmp6EchoRequest, 1, 1, 8)},
      {"neighbour solicitation", Echo(135, 0, 0, 16)},
      {"quote with an extension header", Error(kIcmp6TimeExceeded, 0, "2001:db8::2", 0)},
      {"quote cut inside the echo header", Error(kIcmp6TimeExceeded, 0, "2001:db8::2", 58, 7)},
      {"quote cut inside the IPv6 header",
       std::vector<std::uint8_t>(notOurs.begin(), notOurs.begin() + 8 + 39)},
      {"quote of another version", badVersion},
      {"quote of something else than an echo request", notOurs},
      {"quote whose original was shorter than an echo header", shortPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseIcmp6Message(c.bytes, from));
  }
}

// Lays out a socket error-queue record the way the kernel delivers it: the sock_extended_err
// first, the offender's socket address directly behind it. `family` sets only the address family
// field; the address bytes stay IPv6 either way.
std::vector<std::uint8_t> Record(std::uint8_t origin, std::uint8_t type, std::uint8_t code, int family) {
  sock_extended_err ee{};
  ee.ee_origin = origin;
  ee.ee_type = type;
  ee.ee_code = code;
  sockaddr_in6 offender{};
  offender.sin6_family = static_cast<sa_family_t>(family);
  inet_pton(AF_INET6, "2001:db8:77:2::2", &offender.sin6_addr);
  std::vector<std::uint8_t> r(sizeof ee + sizeof offender);
  std::memcpy(r.data(), &ee, sizeof ee);
  std::memcpy(r.data() + sizeof ee, &offender, sizeof offender);
  return r;
}

TEST(Icmp6Packet, QueuedErrorTakesTheOffenderAndTheQuotedRequest) {
  Address6 const target = A6("2001:db8:77:9::2");
  auto const quoted = Echo(kIcmp6EchoRequest, 3, 4, 32);
  auto const p = ParseQueuedError6(Record(SO_EE_ORIGIN_ICMP6, kIcmp6TimeExceeded, 0, AF_INET6), quoted, target);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, PacketKind::EchoError);
  EXPECT_EQ(p->source, A6("2001:db8:77:2::2"));
  EXPECT_EQ(p->target, target);
  EXPECT_EQ(p->sequence, 4);
  EXPECT_EQ(StatusOfAnswer6(p->type, p->code), IP_HOP_LIMIT_EXCEEDED);

  // The same record as the accepted one above, kept so that it can be cut short or paired with a
  // bad quote while everything else stays valid.
  auto const full = Record(SO_EE_ORIGIN_ICMP6, kIcmp6TimeExceeded, 0, AF_INET6);
  EXPECT_FALSE(ParseQueuedError6(Record(SO_EE_ORIGIN_ICMP, 11, 0, AF_INET6), quoted, target)) << "an IPv4 origin";
  EXPECT_FALSE(ParseQueuedError6(Record(SO_EE_ORIGIN_LOCAL, kIcmp6TimeExceeded, 0, AF_INET6), quoted, target));
  EXPECT_FALSE(ParseQueuedError6(Record(SO_EE_ORIGIN_ICMP6, 135, 0, AF_INET6), quoted, target));
  EXPECT_FALSE(ParseQueuedError6(Record(SO_EE_ORIGIN_ICMP6, kIcmp6TimeExceeded, 0, AF_INET), quoted, target));
  EXPECT_FALSE(ParseQueuedError6(Bytes(full.data(), full.size() - 1), quoted, target)) << "offender cut short";
  EXPECT_FALSE(ParseQueuedError6(full, Bytes(quoted.data(), 7), target)) << "quote cut short";
  EXPECT_FALSE(ParseQueuedError6(full, Echo(kIcmp6EchoReply, 3, 4, 0), target)) << "quote not a request";
}

// Extension headers between the quoted IPv6 header and our echo request: the
// raw path passes over them as the kernel does for a datagram socket, whose
// queue then holds just the echo header, so both paths take the same quotes.
std::vector<std::uint8_t> ErrorWithExtensions(const std::vector<std::vector<std::uint8_t>>& headers,
                                              std::size_t keep = SIZE_MAX) {
  auto m = Error(kIcmp6TimeExceeded, 0, "2001:db8::2");
  std::vector<std::uint8_t> chain;
  for (const auto& header : headers) chain.insert(chain.end(), header.begin(), header.end());
  // Inserted at offset 48, between the quoted IPv6 header and the echo request.
  m.insert(m.begin() + 8 + 40, chain.begin(), chain.end());
  // The quoted payload length has to grow with the chain: 40 bytes of echo request plus, for
  // example, 24 bytes of headers give 64, stored as 0x00 0x40.
  const std::size_t payload = 40 + chain.size();
  m[8 + 4] = static_cast<std::uint8_t>(payload >> 8);
  m[8 + 5] = static_cast<std::uint8_t>(payload);
  if (keep < m.size()) m.resize(keep);
  return m;
}

TEST(Icmp6Packet, QuoteWithExtensionHeadersIsReadAsTheKernelReadsIt) {
  Address6 const router = A6("2001:db8:77:3::2");
  // Each header: next header, length in 8-byte units beyond the first 8, then its bytes.
  const std::vector<std::uint8_t> hopByHopToIcmp = {58, 0, 1, 4, 0, 0, 0, 0};
  const std::vector<std::uint8_t> hopByHopToOptions = {60, 0, 1, 4, 0, 0, 0, 0};
  // A length byte of 1 means one 8-byte unit beyond the first, so this header has 16 bytes.
  const std::vector<std::uint8_t> optionsToIcmp = {58, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> firstFragmentToIcmp = {58, 0, 0, 0, 0, 0, 0, 1};
  // The fragment offset sits in the upper 13 bits of bytes 2 and 3: 0x0008 is one unit, 8 bytes
  // into the original. What follows is then not the start of the request, unlike offset 0 in the
  // first fragment above.
  const std::vector<std::uint8_t> laterFragmentToIcmp = {58, 0, 0, 8, 0, 0, 0, 1};
  const std::vector<std::uint8_t> hopByHopToHopByHop = {0, 0, 1, 4, 0, 0, 0, 0};

  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> headers;
    std::uint8_t first;  // the quoted IPv6 header's next header
    bool taken;
  };
  const Case cases[] = {
      {"hop-by-hop", {hopByHopToIcmp}, 0, true},
      {"hop-by-hop, destination options", {hopByHopToOptions, optionsToIcmp}, 0, true},
      {"first fragment", {firstFragmentToIcmp}, 44, true},
      {"later fragment", {laterFragmentToIcmp}, 44, false},
      {"more headers than any request has", std::vector<std::vector<std::uint8_t>>(9, hopByHopToHopByHop), 0, false},
      {"an unknown header", {hopByHopToIcmp}, 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = ErrorWithExtensions(c.headers);
    // Error() wrote 58 for a request directly behind the IPv6 header; the first extension header's
    // number has to take its place or the chain would not be followed.
    m[8 + 6] = c.first;
    auto const p = ParseIcmp6Message(m, router);
    ASSERT_EQ(p.has_value(), c.taken);
    if (!p) continue;
    EXPECT_EQ(p->id, 0x1234);
    EXPECT_EQ(p->sequence, 0x0102);
    EXPECT_EQ(p->target, A6("2001:db8::2"));
    EXPECT_EQ(p->source, router);
  }
  // A chain that runs past the end of the quote, or leaves no room for the echo header.
  auto cut = ErrorWithExtensions({hopByHopToOptions, optionsToIcmp}, 8 + 40 + 8 + 10);
  cut[8 + 6] = 0;
  EXPECT_FALSE(ParseIcmp6Message(cut, router));
  // One whole extension header is left, and 7 of the 8 bytes of the echo header.
  auto noEcho = ErrorWithExtensions({hopByHopToIcmp}, 8 + 40 + 8 + 7);
  noEcho[8 + 6] = 0;
  EXPECT_FALSE(ParseIcmp6Message(noEcho, router));
}

// Codes without a row of their own still need a status: an unknown unreachable code (200) counts
// as host unreachable, whereas an unknown time-exceeded code (2) is a general failure. A type that
// is no answer, such as the echo request 128, is a general failure too.
TEST(StatusOfAnswer6, FollowsTypeAndCode) {
  struct Case {
    std::uint8_t type, code;
    std::uint32_t status;
  };
  Case const cases[] = {
      {129, 0, IP_SUCCESS},
      {3, 0, IP_TTL_EXPIRED_TRANSIT},
      {3, 1, IP_TTL_EXPIRED_REASSEM},
      {3, 2, IP_GENERAL_FAILURE},
      {1, 0, IP_DEST_NET_UNREACHABLE},
      {1, 1, IP_DEST_HOST_UNREACHABLE},
      {1, 2, IP_DEST_NET_UNREACHABLE},
      {1, 3, IP_DEST_HOST_UNREACHABLE},
      {1, 4, IP_DEST_PORT_UNREACHABLE},
      {1, 5, IP_DEST_HOST_UNREACHABLE},
      {1, 6, IP_DEST_NET_UNREACHABLE},
      {1, 7, IP_DEST_NET_UNREACHABLE},
      {1, 8, IP_DEST_HOST_UNREACHABLE},
      {1, 200, IP_DEST_HOST_UNREACHABLE},
      {2, 0, IP_PACKET_TOO_BIG},
      {4, 0, IP_PARAM_PROBLEM},
      {4, 2, IP_PARAM_PROBLEM},
      {128, 0, IP_GENERAL_FAILURE},
      {0, 0, IP_GENERAL_FAILURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOfAnswer6(c.type, c.code), c.status) << "type " << int{c.type} << " code " << int{c.code};
  }
}

}  // namespace
