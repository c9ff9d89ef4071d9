// Text from outside made fit for a screen: invalid UTF-8, control
// characters, terminal escape sequences and the invisible direction and line
// controls go.
#include "platform/DisplayText.h"

#include <optional>

namespace platform {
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

// What is kept of `text`: at most `maxChars` characters that show as
// themselves, and tabs and blanks; `asField` turns tabs into blanks and
// removes blanks at both ends.
std::string Shown(std::string_view text, std::size_t maxChars, bool asField) {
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
      const char32_t shown = *c == '\t' && asField ? U' ' : *c;
      if (asField && shown == U' ' && chars == 0) continue;
      AppendUtf8(out, shown);
      ++chars;
    }
  }
  if (asField)
    while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string CleanText(std::string_view text, std::size_t maxChars) { return Shown(text, maxChars, true); }

std::string HostNameText(std::string_view name) { return Shown(name, kMaxHostNameChars, false); }

}  // namespace platform
