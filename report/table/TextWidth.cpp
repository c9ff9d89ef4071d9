/*
 * Measures, cuts, pads and cleans UTF-8 text by the terminal columns it takes. Decode reads one
 * character at a time, Columns turns its code into 0, 1 or 2, and the functions below add these up
 * or copy whole characters by their byte length. Decode always reports at least one byte, so the
 * loops move on even through broken input. No state is kept between calls.
 */
#include "report/table/TextWidth.h"

#include <cstdint>

namespace watch {

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;  // bytes; 1 with code 0xFFFD for a byte that is not valid UTF-8
};

Decoded Decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    code = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    code = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {0xfffd, 1};
  }
  // A sequence cut off by the end of the text counts as one bad byte, and decoding resumes at the
  // very next byte.
  if (at + length > text.size()) return {0xfffd, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return {0xfffd, 1};
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // Indexed by length: the least code that needs so many bytes. The bytes C0 AF decode to 0x2F,
  // below 0x80 for length 2, so this overlong form is refused.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0xfffd, 1};
  return {code, length};
}

bool Combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036f) || (c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) ||
         (c >= 0x20d0 && c <= 0x20ff) || (c >= 0xfe20 && c <= 0xfe2f) || c == 0x200b || c == 0x200d;
}

bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0x303e) || (c >= 0x3041 && c <= 0x33ff) ||
         (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xa000 && c <= 0xa4cf) ||
         (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
         (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
         (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
}

int Columns(char32_t c) {
  if (Combining(c)) return 0;
  return Wide(c) ? 2 : 1;
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = Decode(text, at);
    width += Columns(d.code);
    at += d.length;
  }
  return width;
}

std::string FitWidth(std::string_view text, int width) {
  if (width <= 0) return {};
  if (DisplayWidth(text) <= width) return std::string(text);
  std::string out;
  int used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = Decode(text, at);
    const int w = Columns(d.code);
    // With width 4, "中文字" keeps 中 (2 columns), then 2 + 2 > 3 stops it: "中…" takes 3 columns,
    // since a wide character is never split. Zero-width marks still fit at the edge and stay with
    // their base.
    if (used + w > width - 1) break;  // one column left for the ellipsis
    out.append(text.substr(at, d.length));
    used += w;
    at += d.length;
  }
  return out + "…";
}

std::string PadLeft(std::string_view text, int width) {
  const int used = DisplayWidth(text);
  // Compared before the cast, because a negative difference would become a huge unsigned count.
  std::string out(used < width ? static_cast<std::size_t>(width - used) : 0, ' ');
  return out.append(text);
}

std::string PadRight(std::string_view text, int width) {
  const int used = DisplayWidth(text);
  std::string out(text);
  if (used < width) out.append(static_cast<std::size_t>(width - used), ' ');
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = Decode(text, at);
    // A real U+FFFD in the text is three bytes long and is kept; only length 1 marks a bad byte.
    const bool invalid = d.code == 0xfffd && d.length == 1;
    if (invalid || d.code < 0x20 || d.code == 0x7f || (d.code >= 0x80 && d.code <= 0x9f))
      out += '?';
    else
      out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

}  // namespace watch
