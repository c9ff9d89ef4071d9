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

// The most characters of a host name shown: DNS's longest name.
inline constexpr std::size_t kMaxHostNameChars = 253;

// Invalid UTF-8, control characters (C0, DEL, C1), terminal escape sequences
// and the invisible direction and line controls are dropped, a tab becomes a
// blank, blanks at both ends are removed, and at most `maxChars` characters
// are kept.
std::string CleanText(std::string_view text, std::size_t maxChars);

// A host name as every output shows it: CleanText of at most
// kMaxHostNameChars characters.
std::string HostNameText(std::string_view name);

}  // namespace platform
