// Crafts IPv4/ICMP packets byte by byte for the parser's tests and the seed
// corpus: valid ones, and ones whose fields lie.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace halvoro::test {

using Packet = std::vector<std::uint8_t>;

inline std::uint32_t Addr(const char* dotted) { return inet_addr(dotted); }

inline void Put16(Packet& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t Checksum(const std::uint8_t* b, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>((b[i] << 8) | b[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(b[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct IpFields {
  std::uint32_t source = Addr("192.0.2.1");
  std::uint32_t destination = Addr("192.0.2.2");
  std::uint8_t ttl = 61;
  std::uint8_t tos = 0;
  std::uint8_t protocol = 1;
  std::uint8_t version = 4;
  std::size_t optionBytes = 0;             // multiple of 4, up to 40
  std::optional<std::uint8_t> ihl;         // override of the header length field
  std::optional<std::uint16_t> totalLength;  // override of the total length field
  std::uint16_t fragment = 0;              // flags and offset
};

// An ICMP message: type, code, the 4 bytes after the checksum, then the body.
inline Packet Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                   const Packet& body) {
  Packet p(8, 0);
  p[0] = type;
  p[1] = code;
  Put16(p, 4, id);
  Put16(p, 6, seq);
  p.insert(p.end(), body.begin(), body.end());
  Put16(p, 2, Checksum(p.data(), p.size()));
  return p;
}

// An IPv4 header (with NOP options) in front of the payload.
inline Packet Ip(const IpFields& f, const Packet& payload) {
  std::size_t const headerLength = 20 + f.optionBytes;
  Packet p(headerLength, 0);
  p[0] = static_cast<std::uint8_t>((f.version << 4) | (f.ihl ? *f.ihl : headerLength / 4));
  p[1] = f.tos;
  Put16(p, 2, f.totalLength ? *f.totalLength : static_cast<std::uint16_t>(headerLength + payload.size()));
  Put16(p, 4, 0x1234);
  Put16(p, 6, f.fragment);
  p[8] = f.ttl;
  p[9] = f.protocol;
  std::memcpy(&p[12], &f.source, 4);
  std::memcpy(&p[16], &f.destination, 4);
  for (std::size_t i = 20; i < headerLength; ++i) p[i] = 1;  // NOP
  Put16(p, 10, Checksum(p.data(), headerLength));
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

inline Packet Payload(std::size_t n, std::uint8_t fill = 0x58) { return Packet(n, fill); }

// The start of our echo request as a router quotes it: IP header and the
// first `icmpBytes` bytes of the echo request.
inline Packet QuotedRequest(const IpFields& f, std::uint16_t id, std::uint16_t seq, std::size_t icmpBytes = 8) {
  Packet request = Icmp(8, 0, id, seq, Payload(32));
  IpFields original = f;
  if (!original.totalLength) original.totalLength = static_cast<std::uint16_t>(20 + f.optionBytes + request.size());
  request.resize(icmpBytes);
  return Ip(original, request);
}

}  // namespace halvoro::test
