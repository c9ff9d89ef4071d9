// The parser of received ICMP packets, over tables of crafted packets.
#include "platform/icmp/IcmpPacket.h"

#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "tests/platform/icmp/PacketBuilder.h"

namespace {

using namespace halvoro::test;
using platform::icmp::AnswersRequest;
using platform::icmp::EchoRequestKey;
using platform::icmp::IcmpPacket;
using platform::icmp::PacketKind;

// Crafts IPv4 and ICMP messages, damages some of them, and checks that the parser either returns
// the right fields or returns nothing. From and Request fill the two kinds of IP header, Reply and
// Quote put ICMP bytes behind them, and Error wraps a quote in a router's message. RawCases
// combines these into one table, which the RawPacket test runs case by case. The later tests take
// the ICMP message without an IP header, the record of the socket's error queue, the matching of a
// packet to a request key, and the checksum.
constexpr std::uint16_t kId = 0x4242;
// The two bytes differ, so a sequence read in the wrong byte order comes out as 0x0701 and fails
// the comparisons.
constexpr std::uint16_t kSeq = 0x0107;
std::uint32_t const kUs = Addr("192.0.2.2");
std::uint32_t const kPeer = Addr("198.51.100.7");
std::uint32_t const kRouter = Addr("203.0.113.9");

// Header of a packet that reaches us. The ttl stays at the IpFields default, which the RawPacket
// test expects to be 61.
IpFields From(std::uint32_t source, std::size_t optionBytes = 0) {
  IpFields f;
  f.source = source;
  f.destination = kUs;
  f.optionBytes = optionBytes;
  return f;
}

// Header of our own request as a router would quote it. Its ttl of 1 differs from that of the
// received packets, so a parser that took the ttl from the quote would be caught.
IpFields Request(std::size_t optionBytes = 0) {
  IpFields f;
  f.source = kUs;
  f.destination = kPeer;
  f.optionBytes = optionBytes;
  f.ttl = 1;
  return f;
}

// With the defaults this is 20 bytes of IP header, 8 of ICMP header and 32 of data, 60 in all; the
// length cases below are built on that size.
Packet Reply(std::size_t optionBytes = 0, std::size_t dataBytes = 32) {
  return Ip(From(kPeer, optionBytes), Icmp(0, 0, kId, kSeq, Payload(dataBytes)));
}

// The error's own ICMP header has zeros where an echo message has identifier and sequence, so kId
// and kSeq can only be found in the quote. The sender is kRouter, which keeps source and target
// apart.
Packet Error(std::uint8_t type, std::uint8_t code, const Packet& quote, std::size_t optionBytes = 0) {
  return Ip(From(kRouter, optionBytes), Icmp(type, code, 0, 0, quote));
}

// icmpBytes is how much of the request follows the quoted IP header. 8 reaches just to the end of
// the sequence number; 4 stops after the checksum, before the identifier.
Packet Quote(std::size_t optionBytes = 0, std::size_t icmpBytes = 8) {
  return QuotedRequest(Request(optionBytes), kId, kSeq, icmpBytes);
}

// The change runs after the defaults are set, so it can override each of them. It is a plain
// function pointer, so a lambda passed here must not capture.
Packet WithQuoted(std::size_t optionBytes, void (*change)(IpFields&)) {
  IpFields f = Request(optionBytes);
  change(f);
  return QuotedRequest(f, kId, kSeq);
}

// Holds only what differs between accepted cases. Identifier, sequence, target and ttl are the
// same for all of them, and the test compares those with constants.
struct Expected {
  PacketKind kind;
  std::uint8_t type;
  std::uint8_t code;
  std::uint32_t source;
  std::size_t dataBytes;
};

struct RawCase {
  std::string name;
  Packet bytes;
  std::optional<Expected> expected;  // none: the parser must refuse it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RawCase.
// Without it a failure would print the packet's bytes instead of the name.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

std::vector<RawCase> RawCases() {
  Packet trailing = Reply();
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5});  // beyond the total length

  Packet lyingLong = Reply();
  // Offset 2 of the IPv4 header is the total length: here 61 is claimed and 60 bytes are present.
  Put16(lyingLong, 2, static_cast<std::uint16_t>(lyingLong.size() + 1));
  Packet lyingShort = Reply();
  Put16(lyingShort, 2, 19);  // shorter than the header itself
  Packet lyingNoIcmp = Reply();
  Put16(lyingNoIcmp, 2, 24);  // leaves half an ICMP header

  Packet ihl4 = Reply();
  // The high half keeps version 4, the low half counts 32-bit words: 4 words are 16 bytes, less
  // than the 20 of the smallest header.
  ihl4[0] = 0x44;
  Packet ihlBeyond = Ip(From(kPeer), Payload(4));  // 24 bytes, IHL 15 claims 60
  ihlBeyond[0] = 0x4f;

  // These quotes are damaged before Error wraps them, so the outer header stays consistent and the
  // refusal has to come from the checks on the quoted header.
  Packet quotedIhl4 = Quote();
  quotedIhl4[0] = 0x44;
  Packet quotedIhlBeyond = Quote();
  quotedIhlBeyond[0] = 0x4f;  // 60-byte header claimed, 28 bytes quoted
  Packet quotedLying = Quote();
  Put16(quotedLying, 2, 24);  // original shorter than its header and ICMP header

  // The quoted header claims 40 bytes of options but only 30 arrived.
  Packet optionsCut = Error(11, 0, Quote(40, 0));
  optionsCut.resize(optionsCut.size() - 30);
  // The total length is rewritten to the shortened size; otherwise the packet would be refused for
  // its outer length and the quoted options would not be tested.
  Put16(optionsCut, 2, static_cast<std::uint16_t>(optionsCut.size()));

  // The outer total length ends inside the quoted ICMP header; the rest of the
  // quote lies beyond it, where nothing may be read.
  Packet quoteBeyondTotal = Error(11, 0, Quote());
  // 56 bytes become 52, which leaves the quoted IP header and 4 bytes of the request. The vector
  // keeps its size, so a parser going by the bytes received would wrongly find a whole quote.
  Put16(quoteBeyondTotal, 2, static_cast<std::uint16_t>(quoteBeyondTotal.size() - 4));

  Packet fragmentOfReply = Reply();
  Put16(fragmentOfReply, 6, 0x2000);  // more fragments
  Packet laterFragment = Reply();
  // The fragment offset counts units of 8 bytes, so 0x0010 places this piece at byte 128, where no
  // ICMP header can be expected.
  Put16(laterFragment, 6, 0x0010);

  return {
      {"echo reply", Reply(), Expected{PacketKind::EchoReply, 0, 0, kPeer, 32}},
      {"echo reply without data", Reply(0, 0), Expected{PacketKind::EchoReply, 0, 0, kPeer, 0}},
      {"echo reply with 40 bytes of options", Reply(40), Expected{PacketKind::EchoReply, 0, 0, kPeer, 32}},
      {"bytes past the total length are ignored", trailing, Expected{PacketKind::EchoReply, 0, 0, kPeer, 32}},
      {"time exceeded in transit", Error(11, 0, Quote()), Expected{PacketKind::EchoError, 11, 0, kRouter, 0}},
      {"time exceeded in reassembly", Error(11, 1, Quote()), Expected{PacketKind::EchoError, 11, 1, kRouter, 0}},
      {"time exceeded quoting more of the request", Error(11, 0, Quote(0, 40)),
       Expected{PacketKind::EchoError, 11, 0, kRouter, 0}},
      {"time exceeded with options outside and quoted", Error(11, 0, Quote(40), 40),
       Expected{PacketKind::EchoError, 11, 0, kRouter, 0}},
      {"host unreachable", Error(3, 1, Quote()), Expected{PacketKind::EchoError, 3, 1, kRouter, 0}},
      {"port unreachable", Error(3, 3, Quote()), Expected{PacketKind::EchoError, 3, 3, kRouter, 0}},
      {"administratively prohibited", Error(3, 13, Quote()), Expected{PacketKind::EchoError, 3, 13, kRouter, 0}},
      {"parameter problem", Error(12, 0, Quote()), Expected{PacketKind::EchoError, 12, 0, kRouter, 0}},
      {"source quench", Error(4, 0, Quote()), Expected{PacketKind::EchoError, 4, 0, kRouter, 0}},

      {"empty", {}, std::nullopt},
      {"IP header only", Ip(From(kPeer), {}), std::nullopt},
      {"half an ICMP header", Ip(From(kPeer), Payload(4)), std::nullopt},
      {"IP version 6", Ip([] { auto f = From(kPeer); f.version = 6; return f; }(), Icmp(0, 0, kId, kSeq, {})),
       std::nullopt},
      {"outer protocol UDP", Ip([] { auto f = From(kPeer); f.protocol = 17; return f; }(), Icmp(0, 0, kId, kSeq, {})),
       std::nullopt},
      {"outer IHL below 5", ihl4, std::nullopt},
      {"outer IHL beyond the bytes received", ihlBeyond, std::nullopt},
      {"total length beyond the bytes received", lyingLong, std::nullopt},
      {"total length below the header length", lyingShort, std::nullopt},
      {"total length cutting the ICMP header", lyingNoIcmp, std::nullopt},
      {"first fragment", fragmentOfReply, std::nullopt},
      {"later fragment", laterFragment, std::nullopt},
      {"echo request", Ip(From(kPeer), Icmp(8, 0, kId, kSeq, Payload(8))), std::nullopt},
      {"echo reply with a code", Ip(From(kPeer), Icmp(0, 1, kId, kSeq, Payload(8))), std::nullopt},
      {"redirect", Error(5, 1, Quote()), std::nullopt},
      {"error quoting UDP", Error(11, 0, WithQuoted(0, [](IpFields& f) { f.protocol = 17; })), std::nullopt},
      {"error quoting an echo reply",
       Error(11, 0, Ip(Request(), Icmp(0, 0, kId, kSeq, {}))), std::nullopt},
      {"error quoting a later fragment", Error(11, 0, WithQuoted(0, [](IpFields& f) { f.fragment = 0x0004; })),
       std::nullopt},
      {"error quoting IP version 6", Error(11, 0, WithQuoted(0, [](IpFields& f) { f.version = 6; })), std::nullopt},
      {"truncated quote: 4 bytes of the request", Error(11, 0, Quote(0, 4)), std::nullopt},
      {"truncated quote: header only", Error(11, 0, Quote(0, 0)), std::nullopt},
      {"truncated quote: options cut", optionsCut, std::nullopt},
      {"quote cut by the outer total length", quoteBeyondTotal, std::nullopt},
      {"error without a quote", Error(11, 0, {}), std::nullopt},
      {"quoted IHL below 5", Error(11, 0, quotedIhl4), std::nullopt},
      {"quoted IHL beyond the quote", Error(11, 0, quotedIhlBeyond), std::nullopt},
      {"quoted total length lying", Error(11, 0, quotedLying), std::nullopt},
  };
}

class RawPacket : public testing::TestWithParam<RawCase> {};

// Runs once per table row. A refused row ends after the check that nothing was returned; an
// accepted row goes on to compare every field.
TEST_P(RawPacket, ParsesWhatIsThereAndRefusesTheRest) {
  RawCase const& c = GetParam();
  // A copy of exactly the bytes received, so that ASan sees any read past them.
  auto const received = std::make_unique<std::uint8_t[]>(c.bytes.size());
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!c.bytes.empty()) std::memcpy(received.get(), c.bytes.data(), c.bytes.size());
  auto const packet = platform::icmp::ParseIpPacket({received.get(), c.bytes.size()});
  // Has to be an ASSERT: past it, a returned packet guarantees that c.expected holds a value, and
  // the lines below dereference it.
  ASSERT_EQ(packet.has_value(), c.expected.has_value());
  if (!packet) return;
  EXPECT_EQ(packet->kind, c.expected->kind);
  EXPECT_EQ(packet->type, c.expected->type);
  EXPECT_EQ(packet->code, c.expected->code);
  EXPECT_EQ(packet->source, c.expected->source);
  EXPECT_EQ(packet->id, kId);
  EXPECT_EQ(packet->sequence, kSeq);
  // For a reply this is the sender, for an error the destination in the quoted header, so a
  // router's report still names kPeer.
  EXPECT_EQ(packet->target, kPeer);
  EXPECT_EQ(packet->ttl, std::optional<std::uint8_t>(61));
  EXPECT_EQ(packet->data.size(), c.expected->dataBytes);
  // In the case with 5 trailing bytes this holds only if the sum stops at the total length, since
  // those bytes would change it.
  EXPECT_TRUE(packet->checksumOk);
  // front() and back() are undefined on empty data, which the reply without data has. Data
  // starting one byte early would show 0x07, the low byte of the sequence.
  if (packet->kind == PacketKind::EchoReply && !packet->data.empty()) {
    EXPECT_EQ(packet->data.front(), 0x58);
    EXPECT_EQ(packet->data.back(), 0x58);
  }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique.
// "truncated quote: header only" becomes truncated_quote__header_only, so two names must not
// differ in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, RawPacket, testing::ValuesIn(RawCases()), [](const auto& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(RawPacketChecksum, FlagsACorruptedMessage) {
  Packet reply = Reply();
  EXPECT_TRUE(platform::icmp::ParseIpPacket(reply)->checksumOk);
  // Flips one bit of the last data byte. The packet must still parse: a wrong checksum is reported
  // in the flag and is no reason for refusal.
  reply.back() ^= 0x01;
  auto const packet = platform::icmp::ParseIpPacket(reply);
  ASSERT_TRUE(packet);
  EXPECT_FALSE(packet->checksumOk);
}

TEST(RawPacketTos, ComesFromTheOuterHeader) {
  IpFields f = From(kPeer);
  f.tos = 0x28;
  auto const packet = platform::icmp::ParseIpPacket(Ip(f, Icmp(0, 0, kId, kSeq, {})));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->tos, std::optional<std::uint8_t>(0x28));
}

// The datagram socket's form of a reply: the ICMP message alone.
TEST(DatagramMessage, ReplyTakesItsSenderFromTheSocketAddress) {
  Packet const message = Icmp(0, 0, kId, kSeq, Payload(5));
  auto const packet = platform::icmp::ParseIcmpMessage(message, kPeer);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->kind, PacketKind::EchoReply);
  // The message holds no address, so source and target both come from the address passed in.
  EXPECT_EQ(packet->source, kPeer);
  EXPECT_EQ(packet->target, kPeer);
  EXPECT_EQ(packet->sequence, kSeq);
  EXPECT_EQ(packet->data.size(), 5u);
  // The ttl belongs to the IP header, which this form lacks; it must be absent rather than 0.
  EXPECT_FALSE(packet->ttl.has_value());
}

TEST(DatagramMessage, RefusesShortAndForeignMessages) {
  Packet const message = Icmp(0, 0, kId, kSeq, {});
  // Tries every proper prefix, 0 to 7 bytes of the 8-byte header.
  for (std::size_t n = 0; n < message.size(); ++n) {
    EXPECT_FALSE(platform::icmp::ParseIcmpMessage({message.data(), n}, kPeer)) << n << " bytes";
  }
  // Echo request and timestamp request, both with a full header, so the type alone decides.
  EXPECT_FALSE(platform::icmp::ParseIcmpMessage(Icmp(8, 0, kId, kSeq, {}), kPeer));
  EXPECT_FALSE(platform::icmp::ParseIcmpMessage(Icmp(13, 0, kId, kSeq, {}), kPeer));
}

// The error queue's form: sock_extended_err and the offender, then the
// quoted ICMP header of our request.
Packet ExtendedError(std::uint8_t origin, std::uint8_t type, std::uint8_t code, sa_family_t family,
                     std::uint32_t offender) {
  sock_extended_err ee{};
  // The same errno goes into every record, so the type and code the tests expect can't have been
  // derived from it.
  ee.ee_errno = EHOSTUNREACH;
  ee.ee_origin = origin;
  ee.ee_type = type;
  ee.ee_code = code;
  sockaddr_in from{};
  from.sin_family = family;
  from.sin_addr.s_addr = offender;
  // The offender's address follows the record directly, which is where SO_EE_OFFENDER looks for
  // it.
  Packet bytes(sizeof ee + sizeof from);
  std::memcpy(bytes.data(), &ee, sizeof ee);
  std::memcpy(bytes.data() + sizeof ee, &from, sizeof from);
  return bytes;
}

TEST(QueuedError, TakesTypeCodeOffenderAndQuotedSequence) {
  struct Case {
    std::uint8_t type, code;
  };
  for (Case c : {Case{11, 0}, Case{11, 1}, Case{3, 0}, Case{3, 3}, Case{3, 10}, Case{12, 0}, Case{4, 0}}) {
    Packet const ee = ExtendedError(SO_EE_ORIGIN_ICMP, c.type, c.code, AF_INET, kRouter);
    Packet const quoted = Icmp(8, 0, kId, kSeq, Payload(20));
    // Type, code and source come from the record, identifier and sequence from the quoted header,
    // and the target from the last argument.
    auto const packet = platform::icmp::ParseQueuedError(ee, quoted, kPeer);
    ASSERT_TRUE(packet) << int(c.type) << "/" << int(c.code);
    EXPECT_EQ(packet->kind, PacketKind::EchoError);
    EXPECT_EQ(packet->type, c.type);
    EXPECT_EQ(packet->code, c.code);
    EXPECT_EQ(packet->source, kRouter);
    EXPECT_EQ(packet->target, kPeer);
    EXPECT_EQ(packet->id, kId);
    EXPECT_EQ(packet->sequence, kSeq);
    // The 20 quoted bytes are our own request's data, not an answer's, so they aren't handed on.
    EXPECT_TRUE(packet->data.empty());
  }
}

TEST(QueuedError, RefusesWhatIsNotAnIcmpErrorAboutAnEchoRequest) {
  Packet const quote = Icmp(8, 0, kId, kSeq, {});
  Packet const good = ExtendedError(SO_EE_ORIGIN_ICMP, 11, 0, AF_INET, kRouter);
  struct Case {
    const char* name;
    Packet ee;
    Packet quoted;
  };
  // Each row spoils either the record or the quote and leaves the other usable, so a refusal can
  // be traced to one cause.
  Case const cases[] = {
      {"local origin", ExtendedError(SO_EE_ORIGIN_LOCAL, 11, 0, AF_INET, kRouter), quote},
      {"redirect", ExtendedError(SO_EE_ORIGIN_ICMP, 5, 0, AF_INET, kRouter), quote},
      {"no offender", ExtendedError(SO_EE_ORIGIN_ICMP, 11, 0, AF_UNSPEC, 0), quote},
      {"record without the offender", Packet(good.begin(), good.begin() + sizeof(sock_extended_err)), quote},
      {"half a record", Packet(good.begin(), good.begin() + 6), quote},
      {"empty record", {}, quote},
      {"quote of 7 bytes", good, Packet(quote.begin(), quote.begin() + 7)},
      {"empty quote", good, {}},
      {"quoted echo reply", good, Icmp(0, 0, kId, kSeq, {})},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(platform::icmp::ParseQueuedError(c.ee, c.quoted, kPeer)) << c.name;
  }
}

TEST(AnswersRequest, OnlyThisHandlesRequestToThisDestination) {
  IcmpPacket answer;
  answer.id = kId;
  answer.sequence = kSeq;
  answer.target = kPeer;
  struct Case {
    const char* name;
    EchoRequestKey key;
    bool answers;
  };
  // Sequence and target must always match. The identifier is compared only when the key has one;
  // with nullopt any identifier passes.
  Case const cases[] = {
      {"the request", {kId, kSeq, kPeer}, true},
      {"another handle's identifier", {static_cast<std::uint16_t>(kId + 1), kSeq, kPeer}, false},
      {"an earlier sequence", {kId, static_cast<std::uint16_t>(kSeq + 1), kPeer}, false},
      {"another destination", {kId, kSeq, kRouter}, false},
      {"identifier matched by the kernel", {std::nullopt, kSeq, kPeer}, true},
      {"identifier matched by the kernel, wrong sequence", {std::nullopt, static_cast<std::uint16_t>(kSeq - 1), kPeer}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswersRequest(answer, c.key), c.answers) << c.name;
}

TEST(AnswersRequest, AppliesToParsedErrorsAndReplies) {
  EchoRequestKey const key{kId, kSeq, kPeer};
  EXPECT_TRUE(AnswersRequest(*platform::icmp::ParseIpPacket(Reply()), key));
  // Matches although the packet came from kRouter, because the key is compared with the target and
  // not with the source.
  EXPECT_TRUE(AnswersRequest(*platform::icmp::ParseIpPacket(Error(11, 0, Quote())), key));
  // A router's report quoting another handle's request.
  Packet const other = Error(11, 0, QuotedRequest(Request(), kId + 1, kSeq));
  EXPECT_FALSE(AnswersRequest(*platform::icmp::ParseIpPacket(other), key));
  // A reply from another host with our identifier and sequence.
  Packet const stranger = Ip(From(kRouter), Icmp(0, 0, kId, kSeq, {}));
  EXPECT_FALSE(AnswersRequest(*platform::icmp::ParseIpPacket(stranger), key));
}

TEST(InternetChecksum, MatchesKnownSums) {
  // RFC 1071's example bytes sum to 0xddf2; the checksum is its complement.
  Packet const rfc{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(platform::icmp::InternetChecksum(rfc), 0x220d);
  // An odd last byte is padded with a zero on the right: 0x01 counts as 0x0100, whose complement
  // is 0xfeff. Empty input sums to 0 and gives 0xffff.
  Packet const odd{0x01};
  EXPECT_EQ(platform::icmp::InternetChecksum(odd), 0xfeff);
  EXPECT_EQ(platform::icmp::InternetChecksum({}), 0xffff);
}

}  // namespace
