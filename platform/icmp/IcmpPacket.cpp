#include "platform/icmp/IcmpPacket.h"
#include "platform/icmp/QueuedError.h"

#include <ctime>  // struct timespec, used by linux/errqueue.h
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cstring>

namespace platform::icmp {

namespace {

std::uint16_t Read16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Network-order 32-bit field kept in network order, as addresses are.
std::uint32_t ReadAddress(Bytes b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

bool IsErrorType(std::uint8_t type) {
  return type == kIcmpDestUnreachable || type == kIcmpSourceQuench || type == kIcmpTimeExceeded ||
         type == kIcmpParameterProblem;
}

// The fields of an IPv4 header that passed its checks.
struct IpHeader {
  std::size_t headerLength = 0;  // IHL * 4, options included
  std::size_t totalLength = 0;
  std::uint8_t tos = 0;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  std::uint16_t fragment = 0;  // flags and offset
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
};

// Reads an IPv4 header at the start of `b` and checks version, IHL against
// the bytes present and the total length against the header length.
std::optional<IpHeader> ReadIpHeader(Bytes b) {
  if (b.size() < kIpHeaderMinSize) return std::nullopt;
  if ((b[0] >> 4) != 4) return std::nullopt;
  IpHeader h;
  h.headerLength = static_cast<std::size_t>(b[0] & 0x0f) * 4;
  if (h.headerLength < kIpHeaderMinSize || h.headerLength > b.size()) return std::nullopt;
  h.tos = b[1];
  h.totalLength = Read16(b, 2);
  if (h.totalLength < h.headerLength) return std::nullopt;
  h.fragment = Read16(b, 6);
  h.ttl = b[8];
  h.protocol = b[9];
  h.source = ReadAddress(b, 12);
  h.destination = ReadAddress(b, 16);
  return h;
}

constexpr std::uint16_t kFragmentOffsetMask = 0x1fff;
constexpr std::uint16_t kMoreFragments = 0x2000;

// The quoted start of our echo request inside an ICMP error: IP header with
// its options, then at least the 8 bytes of the echo request's ICMP header.
// Fills id, sequence and target.
bool ReadQuotedRequest(Bytes quote, IcmpPacket& packet) {
  auto const ip = ReadIpHeader(quote);
  if (!ip) return false;
  if (ip->protocol != kProtocolIcmp) return false;
  // Only the first fragment carries the ICMP header.
  if ((ip->fragment & kFragmentOffsetMask) != 0) return false;
  // The quote holds the original's header and at least 8 bytes after it; the
  // original itself was at least that long.
  if (ip->totalLength < ip->headerLength + kIcmpHeaderSize) return false;
  if (quote.size() < ip->headerLength + kIcmpHeaderSize) return false;
  Bytes const icmp = quote.subspan(ip->headerLength);
  if (icmp[0] != kIcmpEchoRequest || icmp[1] != 0) return false;
  packet.id = Read16(icmp, 4);
  packet.sequence = Read16(icmp, 6);
  packet.target = ip->destination;
  return true;
}

// An ICMP message (header and body) whose sender is already known.
std::optional<IcmpPacket> ReadIcmp(Bytes icmp, std::uint32_t source) {
  if (icmp.size() < kIcmpHeaderSize) return std::nullopt;
  IcmpPacket packet;
  packet.type = icmp[0];
  packet.code = icmp[1];
  packet.source = source;
  packet.checksumOk = InternetChecksum(icmp) == 0;
  if (packet.type == kIcmpEchoReply) {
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

}  // namespace

std::optional<IcmpPacket> ParseIpPacket(Bytes received) {
  auto const ip = ReadIpHeader(received);
  if (!ip) return std::nullopt;
  if (ip->protocol != kProtocolIcmp) return std::nullopt;
  // A total length beyond what arrived is a lie or a cut-off read.
  if (ip->totalLength > received.size()) return std::nullopt;
  // The socket hands over reassembled packets; a fragment is not one of ours.
  if ((ip->fragment & (kFragmentOffsetMask | kMoreFragments)) != 0) return std::nullopt;
  auto packet = ReadIcmp(received.subspan(ip->headerLength, ip->totalLength - ip->headerLength), ip->source);
  if (!packet) return std::nullopt;
  packet->ttl = ip->ttl;
  packet->tos = ip->tos;
  return packet;
}

std::optional<IcmpPacket> ParseIcmpMessage(Bytes received, std::uint32_t source) {
  return ReadIcmp(received, source);
}

namespace {

struct Queued4 {
  static constexpr std::uint8_t origin = SO_EE_ORIGIN_ICMP;
  static constexpr sa_family_t family = AF_INET;
  static constexpr std::uint8_t echoRequest = kIcmpEchoRequest;
  using Offender = sockaddr_in;
  static sa_family_t FamilyOf(const sockaddr_in& offender) { return offender.sin_family; }
  static bool IsErrorType(std::uint8_t type) { return icmp::IsErrorType(type); }
  static void SetSource(IcmpPacket& packet, const sockaddr_in& offender) { packet.source = offender.sin_addr.s_addr; }
};

}  // namespace

std::optional<IcmpPacket> ParseQueuedError(Bytes extendedError, Bytes quoted, std::uint32_t target) {
  return queued::Parse<Queued4, IcmpPacket>(extendedError, quoted, target);
}

bool AnswersRequest(const IcmpPacket& packet, const EchoRequestKey& key) {
  if (key.id && packet.id != *key.id) return false;
  return packet.sequence == key.sequence && packet.target == key.destination;
}

std::uint16_t InternetChecksum(Bytes bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += Read16(bytes, i);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace platform::icmp
