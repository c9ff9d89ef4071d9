/*
 * Checks the values given for the zone and the name server and words the one-line refusal. Each
 * error function returns an empty string for a usable value. The verdicts rest on the parsers that
 * the look-ups' own names and prefixes go through.
 */
#include "owners/AsOptions.h"

#include <sys/socket.h>

#include <charconv>
#include <string>

#include "owners/AsQueryNames.h"
#include "owners/AsRecord.h"

namespace asinfo {
namespace {

// A port from 1 to 65535 in decimal digits, nothing else.
bool IsPort(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  unsigned long long port = 0;
  // A number too large for 64 bits comes back as an error, so it is refused just as 65536 is;
  // leading zeros such as "00053" pass.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  (void)end;
  return ec == std::errc() && port >= 1 && port <= 65535;
}

}  // namespace

bool IsServerAddress(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    const auto address = ParseAddress(text.substr(1, close - 1));
    return address && address->family == AF_INET6 && IsPort(text.substr(close + 2));
  }
  // Exactly one colon can only mean IPv4 with a port; "2001:db8::53" has more and is read whole
  // below.
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    const auto address = ParseAddress(text.substr(0, colon));
    return address && address->family == AF_INET && IsPort(text.substr(colon + 1));
  }
  return ParseAddress(text).has_value();
}

std::string ZoneOptionError(std::string_view zone) {
  // Tested before IsValidZone, which refuses a long zone too but cannot say why: 182 characters
  // make a question of 72 + 182 = 254.
  if (LongestQuestionChars(zone) > kMaxQueryNameChars)
    return "--as-zone is too long: its IPv6 questions would have " + std::to_string(LongestQuestionChars(zone)) +
           " characters, more than the " + std::to_string(kMaxQueryNameChars) + " of a DNS name (a zone may have " +
           std::to_string(kMaxZoneChars) + ")";
  if (IsValidZone(zone)) return {};
  return std::string("--as-zone must be a DNS zone such as ") + kPublicZone + " (got \"" + std::string(zone) + "\")";
}

std::string ServerOptionError(std::string_view server) {
  if (IsServerAddress(server)) return {};
  return "--as-server must be a name server's address such as 192.0.2.53, 192.0.2.53:5353 or "
         "[2001:db8::53]:5353 (got \"" +
         std::string(server) + "\")";
}

}  // namespace asinfo
