#include "platform/icmp/Icmp6Packet.h"

#include <ctime>  // struct timespec, used by linux/errqueue.h
#include <linux/errqueue.h>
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

// The quoted start of our echo request inside an ICMPv6 error: the IPv6
// header, then at least the 8 bytes of the echo request's ICMPv6 header. Our
// requests carry no extension headers, so a quote with any is not of ours.
// Fills id, sequence and target.
bool ReadQuotedRequest(Bytes quote, Icmp6Packet& packet) {
  if (quote.size() < kIp6HeaderSize + kIcmpHeaderSize) return false;
  if ((quote[0] >> 4) != 6) return false;
  if (quote[6] != kNextHeaderIcmp6) return false;
  // The original's payload held at least the echo header.
  if (Read16(quote, 4) < kIcmpHeaderSize) return false;
  Bytes const icmp = quote.subspan(kIp6HeaderSize);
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

std::optional<Icmp6Packet> ParseQueuedError6(Bytes extendedError, Bytes quoted, const Address6& target) {
  sock_extended_err ee;
  if (extendedError.size() < sizeof ee) return std::nullopt;
  std::memcpy(&ee, extendedError.data(), sizeof ee);
  if (ee.ee_origin != SO_EE_ORIGIN_ICMP6) return std::nullopt;
  if (!IsErrorType(ee.ee_type)) return std::nullopt;

  Icmp6Packet packet;
  packet.kind = PacketKind::EchoError;
  packet.type = ee.ee_type;
  packet.code = ee.ee_code;
  packet.target = target;

  // The offender follows the record; without it the answer has no sender.
  Bytes const rest = extendedError.subspan(sizeof ee);
  sockaddr_in6 offender;
  if (rest.size() < sizeof offender) return std::nullopt;
  std::memcpy(&offender, rest.data(), sizeof offender);
  if (offender.sin6_family != AF_INET6) return std::nullopt;
  std::memcpy(packet.source.data(), &offender.sin6_addr, packet.source.size());

  if (quoted.size() < kIcmpHeaderSize) return std::nullopt;
  if (quoted[0] != kIcmp6EchoRequest || quoted[1] != 0) return std::nullopt;
  packet.id = Read16(quoted, 4);
  packet.sequence = Read16(quoted, 6);
  return packet;
}

bool AnswersRequest(const Icmp6Packet& packet, const Echo6RequestKey& key) {
  if (key.id && packet.id != *key.id) return false;
  return packet.sequence == key.sequence && packet.target == key.destination;
}

}  // namespace platform::icmp
