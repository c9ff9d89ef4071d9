/*
 * Turns the text of TXT answers into checked records, and reads the addresses and prefixes they
 * hold. A record is split at its bars into trimmed views, and each field then goes through its own
 * strict parser. Fields that identify the record (AS numbers, prefix) make the whole record fail
 * when malformed, while a bad country or registry is merely left empty. The views point into the
 * caller's text, which must outlive the parsing; the records own copies.
 */
#include "owners/AsRecord.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>

namespace asinfo {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Gives at least one field, even for text without a bar, so callers may read fields[0] unchecked.
// Empty fields are kept, so that the later ones hold their positions.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t bar = text.find('|');
    fields.push_back(Trim(text.substr(0, bar)));
    if (bar == std::string_view::npos) return fields;
    text.remove_prefix(bar + 1);
  }
}

// 1 to 4294967295 in decimal digits, nothing else.
std::optional<std::uint32_t> ParseAsn(std::string_view text) {
  // Ten digits fit easily in 64 bits, so the conversion below cannot overflow and the range test
  // sees the true value: 4294967296 is read in full, then refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Blank-separated AS numbers; one that is not a number spoils the list.
std::optional<std::vector<std::uint32_t>> ParseAsnList(std::string_view text) {
  std::vector<std::uint32_t> asns;
  while (!(text = Trim(text)).empty()) {
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::optional<std::uint32_t> asn = ParseAsn(text.substr(0, end));
    if (!asn) return std::nullopt;
    // Numbers past the limit are dropped but still parsed, so a malformed one at the end spoils
    // the list all the same.
    if (asns.size() < kMaxOriginAses) asns.push_back(*asn);
    text.remove_prefix(end);
  }
  if (asns.empty()) return std::nullopt;
  return asns;
}

std::string Country(std::string_view field) {
  if (field.size() != 2) return {};
  std::string code;
  for (char c : field) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return {};
    code += c;
  }
  return code;
}

std::string Registry(std::string_view field) {
  if (field.size() > 16) return {};
  std::string name;
  for (char c : field) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return {};
    name += c;
  }
  return name;
}

// "CLOUDFLARENET, US" names the network "CLOUDFLARENET".
std::string_view WithoutCountrySuffix(std::string_view name) {
  // In "CLOUDFLARENET, US" the comma is at 17 - 4 = 13, which leaves the first 13 characters. A
  // name that is only ", US" becomes empty.
  if (name.size() >= 4 && name[name.size() - 4] == ',' && name[name.size() - 3] == ' ' &&
      !Country(name.substr(name.size() - 2)).empty())
    return Trim(name.substr(0, name.size() - 4));
  return name;
}

bool Usable(std::string_view text) { return !text.empty() && text.size() <= kMaxRecordBytes; }

}  // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string copy(text);
  Address address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

// Compares the whole bytes, then the remaining bits under a mask: a /20 takes two bytes and the
// top four bits (0xf0) of the third. The network's byte needs no mask, since ParsePrefix has
// cleared its host bits; a Prefix filled in by hand must keep to that.
bool Prefix::Contains(const Address& address) const {
  if (address.family != network.family) return false;
  const int whole = length / 8;
  for (int i = 0; i < whole; ++i)
    if (address.bytes[static_cast<std::size_t>(i)] != network.bytes[static_cast<std::size_t>(i)]) return false;
  const int rest = length % 8;
  // Also keeps a /128 from reading a byte past the end of the array.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (address.bytes[static_cast<std::size_t>(whole)] & mask) == network.bytes[static_cast<std::size_t>(whole)];
}

std::optional<Prefix> ParsePrefix(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<Address> address = ParseAddress(text.substr(0, slash));
  const std::string_view lengthText = text.substr(slash + 1);
  if (!address || lengthText.empty() || lengthText.size() > 3) return std::nullopt;
  for (char c : lengthText)
    if (c < '0' || c > '9') return std::nullopt;
  int length = 0;
  std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
  // At most 32 for IPv4 and 128 for IPv6, which keeps the loop below and Contains within the
  // address.
  if (length > static_cast<int>(address->Size() * 8)) return std::nullopt;

  Prefix prefix;
  prefix.network = *address;
  prefix.length = length;
  for (std::size_t bit = static_cast<std::size_t>(length); bit < address->Size() * 8; ++bit)
    prefix.network.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  // The text is written anew from the cleared bytes, so different spellings of one prefix end up
  // with the same text.
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(address->family, prefix.network.bytes.data(), buffer, sizeof buffer);
  prefix.text = std::string(buffer) + "/" + std::to_string(length);
  return prefix;
}

std::optional<OriginRecord> ParseOriginRecord(std::string_view text) {
  if (!Usable(text)) return std::nullopt;
  const std::vector<std::string_view> fields = SplitFields(text);
  if (fields.size() < 2) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> asns = ParseAsnList(fields[0]);
  std::optional<Prefix> prefix = ParsePrefix(fields[1]);
  if (!asns || !prefix) return std::nullopt;
  OriginRecord record;
  record.asns = std::move(*asns);
  record.prefix = std::move(*prefix);
  if (fields.size() > 2) record.country = Country(fields[2]);
  if (fields.size() > 3) record.registry = Registry(fields[3]);
  return record;
}

std::optional<AsNameRecord> ParseAsNameRecord(std::string_view text) {
  if (!Usable(text)) return std::nullopt;
  const std::vector<std::string_view> fields = SplitFields(text);
  const std::optional<std::uint32_t> asn = ParseAsn(fields[0]);
  if (!asn) return std::nullopt;
  AsNameRecord record;
  record.asn = *asn;
  if (fields.size() > 1) record.country = Country(fields[1]);
  if (fields.size() > 2) record.registry = Registry(fields[2]);
  if (fields.size() > 4) {
    // The name is all that follows the fourth bar, bars included.
    const std::size_t start = static_cast<std::size_t>(fields[4].data() - text.data());
    // The order matters: the suffix is looked for in the cleaned name, and the cut to
    // kMaxNameChars comes last, as an earlier cut could split the ", US" and leave a piece of it
    // in the name.
    const std::string name = CleanText(text.substr(start), kMaxRecordBytes);
    record.name = CleanText(WithoutCountrySuffix(name), kMaxNameChars);
  }
  return record;
}

}  // namespace asinfo
