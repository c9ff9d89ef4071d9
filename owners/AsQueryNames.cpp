/*
 * Builds the names of the origin and AS name questions, and holds the rules for which zones can
 * carry them and which addresses have no public origin. Every name ends in the zone as NormalZone
 * gives it, so spellings that differ in case or in one final dot ask the same question. The
 * builders don't check the zone; IsValidZone has to be asked beforehand.
 */
#include "owners/AsQueryNames.h"

#include <array>
#include <vector>

namespace asinfo {
namespace {

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ranges without a public origin, as prefixes.
constexpr std::array kNoPublicOrigin = {
    "0.0.0.0/8",       "10.0.0.0/8",     "100.64.0.0/10",   "127.0.0.0/8",  "169.254.0.0/16",
    "172.16.0.0/12",   "192.0.0.0/24",   "192.0.2.0/24",    "192.168.0.0/16", "198.18.0.0/15",
    "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/4",     "240.0.0.0/4",
    "::/128",          "::1/128",        "::ffff:0:0/96",   "100::/64",     "2001:2::/48",
    "2001:db8::/32",   "3fff::/20",      "fc00::/7",        "fe80::/10",    "fec0::/10",
    "ff00::/8",
};

}  // namespace

bool IsValidZone(std::string_view zone) {
  if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
  if (zone.empty() || zone.size() > kMaxZoneChars) return false;
  std::size_t label = 0;
  for (char c : zone) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // The count grows before the comparison, so the 64th character of a label is the one refused.
    if (!IsLabelChar(c) || ++label > 63) return false;
  }
  // Catches a dot left at the end: "a.." loses one dot above, and "a." then ends on an empty
  // label.
  return label > 0;
}

std::string NormalZone(std::string_view zone) {
  if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
  std::string normal;
  for (char c : zone) normal += Lower(c);
  return normal;
}

std::size_t LongestQuestionChars(std::string_view zone) {
  return kLongestQuestionPrefixChars + NormalZone(zone).size();
}

bool IsPublicZone(std::string_view zone) { return NormalZone(zone) == kPublicZone; }

std::string OriginQueryName(const Address& address, std::string_view zone) {
  std::string name;
  if (address.family == AF_INET) {
    for (int i = 3; i >= 0; --i) name += std::to_string(address.bytes[static_cast<std::size_t>(i)]) + ".";
    name += "origin.";
  } else {
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
      const std::uint8_t b = address.bytes[static_cast<std::size_t>(i)];
      // The low half goes first, as the whole address is reversed nibble by nibble: the byte 0xb8
      // becomes "8.b.".
      name += kHex[b & 0x0f];
      name += '.';
      name += kHex[b >> 4];
      name += '.';
    }
    name += "origin6.";
  }
  return name + NormalZone(zone);
}

std::string AsNameQueryName(std::uint32_t asn, std::string_view zone) {
  return "AS" + std::to_string(asn) + "." + NormalZone(zone);
}

bool HasNoPublicOrigin(const Address& address) {
  // Parsed once, on the first call; the language makes that initialisation safe when several
  // threads arrive together. IPv4 and IPv6 ranges can share the list because Contains compares the
  // family first.
  static const std::vector<Prefix> ranges = [] {
    std::vector<Prefix> parsed;
    // The table is fixed and well formed.
    for (const char* range : kNoPublicOrigin) parsed.push_back(*ParsePrefix(range));
    return parsed;
  }();
  for (const Prefix& range : ranges)
    if (range.Contains(address)) return true;
  return false;
}

}  // namespace asinfo
