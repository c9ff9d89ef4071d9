// The names asked of an IP-to-AS name service, and the addresses it is never
// asked about.
//
//   origin of 192.0.2.1          1.2.0.192.origin.<zone>
//   origin of 2001:db8::1        1.0.0.0. ... .8.b.d.0.1.0.0.2.origin6.<zone> (32 nibbles)
//   name of AS 13335             AS13335.<zone>
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "owners/AsRecord.h"

namespace asinfo {

inline constexpr const char* kPublicZone = "asn.cymru.com";

// The longest name DNS carries, in characters without the final dot.
inline constexpr std::size_t kMaxQueryNameChars = 253;
// What the longest question puts before the zone: the 32 nibbles of an IPv6
// address, each with its dot, and "origin6.".
inline constexpr std::size_t kLongestQuestionPrefixChars = 32 * 2 + 8;
// The longest zone whose every question fits a DNS name.
inline constexpr std::size_t kMaxZoneChars = kMaxQueryNameChars - kLongestQuestionPrefixChars;

// A zone is a DNS name of letters, digits, '-' and '_' in labels of 1 to 63
// characters, at most kMaxZoneChars characters in all (without one trailing
// dot, which is allowed), so that its longest question still fits.
bool IsValidZone(std::string_view zone);
// The characters of the longest question asked in `zone` (an IPv6 origin).
std::size_t LongestQuestionChars(std::string_view zone);
// The zone without a trailing dot, in lower case.
std::string NormalZone(std::string_view zone);
bool IsPublicZone(std::string_view zone);

std::string OriginQueryName(const Address& address, std::string_view zone);
std::string AsNameQueryName(std::uint32_t asn, std::string_view zone);

// Addresses that no public AS originates: this network, private, loopback,
// link-local, shared (CGNAT), documentation, benchmarking, multicast and
// reserved ranges of IPv4; unspecified, loopback, IPv4-mapped, discard,
// unique-local, link-local, site-local, documentation, benchmarking and
// multicast ranges of IPv6.
bool HasNoPublicOrigin(const Address& address);

}  // namespace asinfo
