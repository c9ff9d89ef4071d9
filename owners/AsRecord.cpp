#include "owners/AsRecord.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>

namespace asinfo {
namespace {

constexpr char32_t kEsc = 0x1b;
constexpr char32_t kBel = 0x07;
constexpr char32_t kC1Csi = 0x9b;
constexpr char32_t kC1Osc = 0x9d;
constexpr char32_t kC1St = 0x9c;

// One code point decoded from `text` at `pos`, which moves past it; none for a
// byte that does not start a well-formed sequence (that byte is skipped).
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length;
  char32_t value;
  char32_t least;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xc0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Characters that change how the text around them is shown without showing
// anything themselves: direction marks, embeddings, overrides and isolates,
// the line and paragraph separators, the byte order mark.
bool IsInvisibleControl(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Skips the rest of a control sequence whose introducer has been read.
// CSI (ESC [ or U+009B): parameters and intermediates up to a final byte.
// String sequences (OSC, DCS, SOS, PM, APC): up to BEL or the string terminator.
// Anything else after ESC: that one character.
void SkipCsi(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x20 && c <= 0x3f) {
      ++pos;
    } else {
      if (c >= 0x40 && c <= 0x7e) ++pos;
      return;
    }
  }
}

void SkipString(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const std::optional<char32_t> c = NextCodePoint(text, pos);
    if (!c) continue;
    if (*c == kBel || *c == kC1St) return;
    if (*c == kEsc) {
      if (pos < text.size() && text[pos] == '\\') ++pos;
      return;
    }
  }
}

void SkipEscape(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return;
  const char next = text[pos];
  if (next == '[') {
    ++pos;
    SkipCsi(text, pos);
  } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
    ++pos;
    SkipString(text, pos);
  } else if (static_cast<unsigned char>(next) >= 0x20 && static_cast<unsigned char>(next) < 0x7f) {
    ++pos;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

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
  if (name.size() >= 4 && name[name.size() - 4] == ',' && name[name.size() - 3] == ' ' &&
      !Country(name.substr(name.size() - 2)).empty())
    return Trim(name.substr(0, name.size() - 4));
  return name;
}

bool Usable(std::string_view text) { return !text.empty() && text.size() <= kMaxRecordBytes; }

}  // namespace

std::string CleanText(std::string_view text, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t pos = 0;
  while (pos < text.size() && chars < maxChars) {
    const std::optional<char32_t> c = NextCodePoint(text, pos);
    if (!c) continue;
    if (*c == kEsc) {
      SkipEscape(text, pos);
    } else if (*c == kC1Csi) {
      SkipCsi(text, pos);
    } else if (*c == kC1Osc) {
      SkipString(text, pos);
    } else if (*c == '\t' || (!IsControl(*c) && !IsInvisibleControl(*c))) {
      const char32_t shown = *c == '\t' ? U' ' : *c;
      if (shown == U' ' && chars == 0) continue;
      AppendUtf8(out, shown);
      ++chars;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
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

bool Prefix::Contains(const Address& address) const {
  if (address.family != network.family) return false;
  const int whole = length / 8;
  for (int i = 0; i < whole; ++i)
    if (address.bytes[static_cast<std::size_t>(i)] != network.bytes[static_cast<std::size_t>(i)]) return false;
  const int rest = length % 8;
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
  if (length > static_cast<int>(address->Size() * 8)) return std::nullopt;

  Prefix prefix;
  prefix.network = *address;
  prefix.length = length;
  for (std::size_t bit = static_cast<std::size_t>(length); bit < address->Size() * 8; ++bit)
    prefix.network.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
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
    const std::string name = CleanText(text.substr(start), kMaxRecordBytes);
    record.name = CleanText(WithoutCountrySuffix(name), kMaxNameChars);
  }
  return record;
}

}  // namespace asinfo
