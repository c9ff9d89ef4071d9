// Text from outside (names from the name service, AS names from the
// network) made fit for display: what comes out holds no control character,
// no terminal escape sequence, no invisible direction or line control and no
// invalid UTF-8, so it can go to a terminal, the results list, a file or a
// spreadsheet cell as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The most characters of a host name shown: the most a name look-up gives (NI_MAXHOST).
inline constexpr std::size_t kMaxHostNameChars = 1025;

// Invalid UTF-8, control characters (C0, DEL, C1), terminal escape sequences
// and the invisible direction and line controls are dropped, a tab becomes a
// blank, blanks at both ends are removed, and at most `maxChars` characters
// are kept.
std::string CleanText(std::string_view text, std::size_t maxChars);

// A host name from the name service as a hop line, the window and the CSV
// report show it: as the name service gave it (blanks and tabs included),
// without what CleanText drops. The JSON document carries the name itself,
// in its own escapes.
std::string HostNameText(std::string_view name);

}  // namespace platform
