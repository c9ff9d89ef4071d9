// Widths of UTF-8 text in terminal columns, for tables that line up whether
// their cells are Latin or Chinese.
#pragma once

#include <string>
#include <string_view>

namespace watch {

// Columns the text takes: 2 for East Asian wide and full-width characters
// (Chinese among them), 0 for combining marks, 1 for the rest. A byte that is
// not part of valid UTF-8 counts as one column.
int DisplayWidth(std::string_view text);

// The text cut to at most `width` columns, at a character's edge, with "…"
// as its last column when something was cut.
std::string FitWidth(std::string_view text, int width);

// The text padded with blanks to `width` columns, on the left (right-aligned)
// or on the right; longer text is left as it is.
std::string PadLeft(std::string_view text, int width);
std::string PadRight(std::string_view text, int width);

// Control characters (C0, DEL, C1) replaced by '?': a cell must not move the
// cursor or change the terminal's state.
std::string Printable(std::string_view text);

}  // namespace watch
