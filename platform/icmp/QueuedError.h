// The one reader of a datagram ICMP socket's error-queue entry, for both
// families: the kernel's record (origin, type, code), the offender's address
// after it, and the quoted start of our echo request. Internal to the parser.
#pragma once

#include <ctime>  // struct timespec, used by linux/errqueue.h
#include <linux/errqueue.h>

#include <cstring>
#include <optional>

#include "platform/icmp/IcmpPacket.h"

namespace platform::icmp::queued {

// Family: origin (SO_EE_ORIGIN_ICMP or _ICMP6), family (AF_INET or AF_INET6),
// echoRequest (the request's type), Offender (sockaddr_in or _in6), FamilyOf(offender),
// IsErrorType(type) and SetSource(packet, offender).
template <typename Family, typename Packet, typename Target>
std::optional<Packet> Parse(Bytes extendedError, Bytes quoted, const Target& target) {
  sock_extended_err ee;
  if (extendedError.size() < sizeof ee) return std::nullopt;
  std::memcpy(&ee, extendedError.data(), sizeof ee);
  if (ee.ee_origin != Family::origin) return std::nullopt;
  if (!Family::IsErrorType(ee.ee_type)) return std::nullopt;

  Packet packet;
  packet.kind = PacketKind::EchoError;
  packet.type = ee.ee_type;
  packet.code = ee.ee_code;
  packet.target = target;

  // The offender follows the record; without it the answer has no sender.
  Bytes const rest = extendedError.subspan(sizeof ee);
  typename Family::Offender offender;
  if (rest.size() < sizeof offender) return std::nullopt;
  std::memcpy(&offender, rest.data(), sizeof offender);
  if (Family::FamilyOf(offender) != Family::family) return std::nullopt;
  Family::SetSource(packet, offender);

  // What the kernel hands over starts at the quoted echo header (it has
  // passed over the quoted IP header and any extension headers itself).
  if (quoted.size() < kIcmpHeaderSize) return std::nullopt;
  if (quoted[0] != Family::echoRequest || quoted[1] != 0) return std::nullopt;
  packet.id = static_cast<std::uint16_t>((quoted[4] << 8) | quoted[5]);
  packet.sequence = static_cast<std::uint16_t>((quoted[6] << 8) | quoted[7]);
  return packet;
}

}  // namespace platform::icmp::queued
