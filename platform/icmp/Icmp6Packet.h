// Parser of the ICMPv6 packets an IPv6 echo socket receives: the twin of
// IcmpPacket.h. Both kinds of ICMPv6 socket, raw and datagram, hand over the
// message without its IPv6 header, and the kernel has checked its checksum.
//
// Everything here reads bytes that came from the network: every field is
// bounds-checked against what was received and nothing is read past the end
// of the given span. A packet that is not a well-formed echo reply or a
// well-formed ICMPv6 error about one of our echo requests gives no result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/icmp/IcmpPacket.h"

namespace platform::icmp {

// ICMPv6 message types that matter here.
enum : std::uint8_t {
  kIcmp6DestUnreachable = 1,
  kIcmp6PacketTooBig = 2,
  kIcmp6TimeExceeded = 3,
  kIcmp6ParameterProblem = 4,
  kIcmp6EchoRequest = 128,
  kIcmp6EchoReply = 129,
};

constexpr std::size_t kIp6HeaderSize = 40;
constexpr std::uint8_t kNextHeaderIcmp6 = 58;

// The 16 bytes of an IPv6 address, in network order.
using Address6 = std::array<std::uint8_t, 16>;

struct Icmp6Packet {
  PacketKind kind = PacketKind::EchoReply;
  std::uint8_t type = 0;  // ICMPv6 type and code of the message received
  std::uint8_t code = 0;
  // Identifier and sequence of the echo: the reply's own, or those of the
  // request quoted in the error. Host byte order.
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
  Address6 source{};  // the node that answered
  // The address the request went to: the quoted destination of an error, the
  // sender of a reply.
  Address6 target{};
  std::optional<std::uint8_t> ttl;  // hop limit of the packet received, where known
  std::optional<std::uint8_t> tos;  // traffic class of the packet received
  Bytes data;                       // echo reply data (empty for errors)
  bool checksumOk = true;           // the kernel checks ICMPv6 checksums
};

// An ICMPv6 message as a raw or datagram ICMPv6 socket delivers it; `source`
// is the sender from the socket address of the receive.
std::optional<Icmp6Packet> ParseIcmp6Message(Bytes received, const Address6& source);

// An entry of a datagram ICMPv6 socket's error queue: `extendedError` is the
// payload of the IPV6_RECVERR control message (struct sock_extended_err
// followed by the offender's sockaddr_in6), `quoted` the data read with
// MSG_ERRQUEUE (the ICMPv6 header of our request and what followed) and
// `target` the destination from the socket address of that read.
std::optional<Icmp6Packet> ParseQueuedError6(Bytes extendedError, Bytes quoted, const Address6& target);

struct Echo6RequestKey {
  std::optional<std::uint16_t> id;  // unset where the kernel matched it already
  std::uint16_t sequence = 0;
  Address6 destination{};
};

// Whether the packet answers exactly this request.
bool AnswersRequest(const Icmp6Packet& packet, const Echo6RequestKey& key);

}  // namespace platform::icmp
