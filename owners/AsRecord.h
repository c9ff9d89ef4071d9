// The TXT answers of an IP-to-AS name service, read as untrusted text.
//
// An origin record names the AS (or ASes) that announce the prefix holding an
// address:   "13335 | 1.1.1.0/24 | AU | apnic | 2011-08-11"
// An AS record names the network behind an AS number:
//            "13335 | US | arin | 2010-07-14 | CLOUDFLARENET, US"
//
// Every field is checked and bounded: numbers, prefixes, country and registry
// codes must be exactly that, and the name is cleaned, so that what comes out
// holds no control character, no terminal escape sequence and no invalid
// UTF-8 and can go to a terminal, the results list or a file as it is.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DisplayText.h"

namespace asinfo {

// Bounds of what a record may bring in.
inline constexpr std::size_t kMaxRecordBytes = 1024;  // a longer record is refused
inline constexpr std::size_t kMaxOriginAses = 16;     // further ASes of one prefix are dropped
inline constexpr std::size_t kMaxNameChars = 64;      // a longer AS name is cut

// An IPv4 or IPv6 address in network byte order.
struct Address {
  int family = 0;  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};

  std::size_t Size() const { return family == AF_INET ? 4 : 16; }
  bool operator==(const Address&) const = default;
};

// Reads a numeric IPv4 or IPv6 address (no name, no zone index).
std::optional<Address> ParseAddress(std::string_view text);

// An address prefix such as "1.1.1.0/24" or "2606:4700::/32".
struct Prefix {
  Address network;  // the bits past `length` are cleared
  int length = 0;
  std::string text;  // canonical form

  bool Contains(const Address& address) const;
};

// Reads "ADDRESS/LENGTH"; the host bits may be set (they are cleared).
std::optional<Prefix> ParsePrefix(std::string_view text);

struct OriginRecord {
  std::vector<std::uint32_t> asns;  // at least one; the first is the one shown
  Prefix prefix;
  std::string country;   // two capital letters, or empty
  std::string registry;  // e.g. "apnic", or empty
};

struct AsNameRecord {
  std::uint32_t asn = 0;
  std::string country;
  std::string registry;
  std::string name;  // without the trailing ", CC"; may be empty
};

// The record, or none when it is malformed: empty, too long, an AS that is not
// a number from 1 to 4294967295, a prefix that is missing or not a prefix.
// Missing trailing fields (country, registry, date, name) are left empty.
std::optional<OriginRecord> ParseOriginRecord(std::string_view text);
std::optional<AsNameRecord> ParseAsNameRecord(std::string_view text);

// Text fit for display (see platform/DisplayText.h).
using platform::CleanText;

}  // namespace asinfo
