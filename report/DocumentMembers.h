// Reading the members of a JSON report, each checked for its kind and range:
// a member that is missing, of the wrong kind or out of its range throws
// Damaged with the reason in the window's language. For the readers of the
// document only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "owners/AsAnswer.h"
#include "platform/UserText.h"

namespace report::document {

using nlohmann::json;

struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `text` (marked with HALVORO_TEXT in the context "ReportReader") in the
// program's language, with the member's name for %1.
std::string MemberText(const char* text, std::string_view name);
// `text` of the context "ReportReader" in the program's language.
std::string ReaderText(const char* text);

// The longest texts a document holds where the run wrote them: an address
// (IPv6 with a zone), a host name (NI_MAXHOST), a message of the run.
inline constexpr std::size_t kMaxAddressBytes = 64;
inline constexpr std::size_t kMaxNameBytes = 1025;
inline constexpr std::size_t kMaxMessageBytes = 1024;
// A text the user typed (the host) or one the system gave (a run's error):
// as long as one argument of a command line may be.
inline constexpr std::size_t kMaxFreeTextBytes = 128 * 1024;

const json& Member(const json& object, const char* name);
// Present and not null.
bool Has(const json& object, const char* name);
std::string Text(const json& object, const char* name);
std::string TextOrEmpty(const json& object, const char* name);
// A text of at most maxBytes bytes; null reads as empty when nullable.
std::string BoundedText(const json& object, const char* name, std::size_t maxBytes, bool nullable = false);
bool Flag(const json& object, const char* name);
// An integer in lowest..highest.
long long WholeIn(const json& object, const char* name, long long lowest, long long highest);
template <typename Number>
Number Whole(const json& object, const char* name, long long lowest, long long highest) {
  return static_cast<Number>(WholeIn(object, name, lowest, highest));
}
// A count: an integer in 0..highest.
std::uint64_t Count(const json& object, const char* name,
                    std::uint64_t highest = std::numeric_limits<std::uint64_t>::max());
// A time in ms (0 to 2^32 - 1), or null.
std::optional<double> MsOrNull(const json& object, const char* name);
// A member that must be an array of at most maxItems elements.
const json& Array(const json& object, const char* name, std::size_t maxItems);

// "2024-05-01T12:00:00Z", or with withMs "2024-05-01T12:00:00.250Z", as
// Iso8601Utc and Iso8601UtcMs write them: each digit where it stands, a day
// that exists, a year from 1970 to 2200 (the clock's range, with room).
std::optional<std::chrono::system_clock::time_point> ParseUtc(std::string_view text, bool withMs);
std::chrono::system_clock::time_point Time(const json& object, const char* name, bool withMs);

// Who runs a hop, from the members the one-shot hop carries ("as_status",
// "asns", "as_name", "prefix", "country"); empty without "as_status".
std::optional<asinfo::AsAnswer> OwnerOf(const json& object);

}  // namespace report::document
