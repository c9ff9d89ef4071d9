// Parser of the ICMP packets an echo socket receives.
//
// Everything here reads bytes that came from the network, so every field is
// bounds-checked against what was actually received and nothing is read past
// the end of the given span. A packet that is not a well-formed echo reply or a
// well-formed ICMP error about one of our echo requests gives no result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::icmp {

using Bytes = std::span<const std::uint8_t>;

enum class PacketKind : std::uint8_t {
  EchoReply,  // an echo reply to one of our requests
  EchoError,  // an ICMP error message about one of our echo requests
};

// ICMP message types that matter here.
enum : std::uint8_t {
  kIcmpEchoReply = 0,
  kIcmpDestUnreachable = 3,
  kIcmpSourceQuench = 4,
  kIcmpEchoRequest = 8,
  kIcmpTimeExceeded = 11,
  kIcmpParameterProblem = 12,
};

constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kIpHeaderMinSize = 20;
constexpr std::size_t kIpHeaderMaxSize = 60;  // IHL 15: 40 bytes of options
constexpr std::uint8_t kProtocolIcmp = 1;

struct IcmpPacket {
  PacketKind kind = PacketKind::EchoReply;
  std::uint8_t type = 0;  // ICMP type and code of the message received
  std::uint8_t code = 0;
  // Identifier and sequence of the echo: the reply's own, or those of the
  // request quoted in the error. Host byte order.
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
  // The node that answered (the reply's or the error's sender), network order.
  // Zero when the form received does not carry it.
  std::uint32_t source = 0;
  // The address the request went to, network order: the quoted destination of
  // an error, the sender of a reply. Zero when the form does not carry it.
  std::uint32_t target = 0;
  std::optional<std::uint8_t> ttl;  // TTL of the packet received, where known
  std::optional<std::uint8_t> tos;  // type of service of the packet received
  Bytes data;                       // echo reply data (empty for errors)
  // The ICMP checksum over the whole message is right (true where the form
  // received holds only part of the message and the kernel checked it).
  bool checksumOk = true;
};

// A whole IPv4 packet as a raw ICMP socket delivers it: IP header, options and
// the ICMP message. The outer total length must not exceed what was received;
// bytes beyond it are ignored.
std::optional<IcmpPacket> ParseIpPacket(Bytes received);

// An ICMP message without its IP header, as a datagram ICMP socket delivers an
// echo reply. `source` is the sender from the socket address of the receive.
std::optional<IcmpPacket> ParseIcmpMessage(Bytes received, std::uint32_t source);

// An entry of a datagram ICMP socket's error queue: `extendedError` is the
// payload of the IP_RECVERR control message (struct sock_extended_err followed
// by the offender's sockaddr_in), `quoted` the data read with MSG_ERRQUEUE (the
// ICMP header of our request as the erring node quoted it, and what followed)
// and `target` the destination from the socket address of that read.
std::optional<IcmpPacket> ParseQueuedError(Bytes extendedError, Bytes quoted, std::uint32_t target);

// What identifies one outstanding request.
struct EchoRequestKey {
  std::optional<std::uint16_t> id;  // unset where the kernel matched it already
  std::uint16_t sequence = 0;
  std::uint32_t destination = 0;  // network order
};

// Whether the packet answers exactly this request.
bool AnswersRequest(const IcmpPacket& packet, const EchoRequestKey& key);

// The Internet checksum of the bytes (one's complement of the one's-complement
// sum); a message whose checksum field is right sums to 0.
std::uint16_t InternetChecksum(Bytes bytes);

}  // namespace platform::icmp
