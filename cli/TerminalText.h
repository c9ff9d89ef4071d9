// Report text made safe for a terminal: host names come from the network and
// the hosts file, and the host text is as typed, so any of them may hold
// control characters that a terminal would obey (clear the screen, move the
// cursor, retitle the window).
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text with every control character written as a backslash, "x" and two
// lower-case hex digits per byte: C0 controls and DEL (ESC reads "\x1b"), and
// the C1 controls U+0080 to U+009F in their UTF-8 form ("\xc2\x9b"). Every
// other byte is kept as it is.
std::string TerminalText(std::string_view text);

}  // namespace cli
