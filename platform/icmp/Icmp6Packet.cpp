#include "platform/icmp/Icmp6Packet.h"
#include "platform/icmp/QueuedError.h"

#include <netinet/in.h>

#include <cstring>

namespace platform::icmp {

namespace {

std::uint16_t Read16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

Address6 ReadAddress6(Bytes b, std::size_t at) {
  Address6 a;
  std::memcpy(a.data(), b.data() + at, a.size());
  return a;
}

bool IsErrorType(std::uint8_t type) {
  return type == kIcmp6DestUnreachable || type == kIcmp6PacketTooBig || type == kIcmp6TimeExceeded ||
         type == kIcmp6ParameterProblem;
}

// Extension headers the quote may carry before the echo header.
constexpr std::uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kDestinationOptions = 60;
constexpr int kMaxExtensionHeaders = 8;

// Where the quoted ICMPv6 header starts after the IPv6 header and its
// extension headers (hop-by-hop, routing, destination options, and a first
// fragment), or nothing. The kernel passes over the same headers when it
// hands an error to a datagram socket, so both paths accept the same quotes.
std::optional<std::size_t> QuotedIcmpOffset(Bytes quote) {
  std::uint8_t next = quote[6];
  std::size_t at = kIp6HeaderSize;
  for (int seen = 0; next != kNextHeaderIcmp6; ++seen) {
    if (seen == kMaxExtensionHeaders || quote.size() < at + 8) return std::nullopt;
    std::size_t length = 0;
    if (next == kHopByHop || next == kRouting || next == kDestinationOptions) {
      length = (static_cast<std::size_t>(quote[at + 1]) + 1) * 8;
    } else if (next == kFragment) {
      // Only the first fragment holds the echo header.
      if ((Read16(quote, at + 2) & 0xfff8) != 0) return std::nullopt;
      length = 8;
    } else {
      return std::nullopt;
    }
    next = quote[at];
    at += length;
  }
  return at;
}

// The quoted start of our echo request inside an ICMPv6 error: the IPv6
// header, any extension headers, then at least the 8 bytes of the echo
// request's ICMPv6 header. Fills id, sequence and target.
bool ReadQuotedRequest(Bytes quote, Icmp6Packet& packet) {
  if (quote.size() < kIp6HeaderSize + kIcmpHeaderSize) return false;
  if ((quote[0] >> 4) != 6) return false;
  const std::optional<std::size_t> offset = QuotedIcmpOffset(quote);
  if (!offset || quote.size() < *offset + kIcmpHeaderSize) return false;
  // The original's payload held at least the echo header.
  if (Read16(quote, 4) < *offset - kIp6HeaderSize + kIcmpHeaderSize) return false;
  Bytes const icmp = quote.subspan(*offset);
  if (icmp[0] != kIcmp6EchoRequest || icmp[1] != 0) return false;
  packet.id = Read16(icmp, 4);
  packet.sequence = Read16(icmp, 6);
  packet.target = ReadAddress6(quote, 24);
  return true;
}

}  // namespace

std::optional<Icmp6Packet> ParseIcmp6Message(Bytes icmp, const Address6& source) {
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  Icmp6Packet packet;
  packet.type = icmp[0];
  packet.code = icmp[1];
  packet.source = source;
  if (packet.type == kIcmp6EchoReply) {
    if (packet.code != 0) return std::nullopt;
    packet.kind = PacketKind::EchoReply;
    packet.id = Read16(icmp, 4);
    packet.sequence = Read16(icmp, 6);
    packet.target = source;
    packet.data = icmp.subspan(kIcmpHeaderSize);
    return packet;
  }
  if (!IsErrorType(packet.type)) return std::nullopt;
  packet.kind = PacketKind::EchoError;
  if (!ReadQuotedRequest(icmp.subspan(kIcmpHeaderSize), packet)) return std::nullopt;
  return packet;
}

namespace {

struct Queued6 {
  static constexpr std::uint8_t origin = SO_EE_ORIGIN_ICMP6;
  static constexpr sa_family_t family = AF_INET6;
  static constexpr std::uint8_t echoRequest = kIcmp6EchoRequest;
  using Offender = sockaddr_in6;
  static sa_family_t FamilyOf(const sockaddr_in6& offender) { return offender.sin6_family; }
  static bool IsErrorType(std::uint8_t type) { return icmp::IsErrorType(type); }
  static void SetSource(Icmp6Packet& packet, const sockaddr_in6& offender) {
    std::memcpy(packet.source.data(), &offender.sin6_addr, packet.source.size());
  }
};

}  // namespace

std::optional<Icmp6Packet> ParseQueuedError6(Bytes extendedError, Bytes quoted, const Address6& target) {
  return queued::Parse<Queued6, Icmp6Packet>(extendedError, quoted, target);
}

bool AnswersRequest(const Icmp6Packet& packet, const Echo6RequestKey& key) {
  if (key.id && packet.id != *key.id) return false;
  return packet.sequence == key.sequence && packet.target == key.destination;
}

}  // namespace platform::icmp
