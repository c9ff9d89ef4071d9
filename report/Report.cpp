/*
 * Picks the builder for a report's format and ties formats to file extensions through one table,
 * searched in both directions. Of joins a run's summary with the lines shown, giving the value
 * Write expects. The time functions share TimeText; ParseUtc reads both ISO layouts back by fixed
 * position, so a change to either must be made there too.
 */
#include "report/Report.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace report {

namespace {

struct Kind {
  Format format;
  const char* extension;
};
constexpr Kind kKinds[] = {{Format::Text, "txt"}, {Format::Csv, "csv"}, {Format::Json, "json"}};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values, which a plain char can hold; hence the casts.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

Summary Of(const trace::Summary& summary, const std::vector<std::string>& lines) {
  Summary whole;
  // The cast is to a reference, so the assignment fills the base part of whole and not a
  // temporary.
  static_cast<trace::Summary&>(whole) = summary;
  whole.Lines = lines;
  return whole;
}

std::string Write(Format format, const RunDescription& run, const Summary& summary) {
  switch (format) {
    case Format::Text: return TextReport(run, summary);
    case Format::Csv: return CsvReport(run, summary);
    case Format::Json: return JsonReport(run, summary);
  }
  return {};
}

std::optional<Format> FormatOfFileName(std::string_view name) {
  const auto slash = name.rfind('/');
  // Cutting the directories first keeps "runs.csv/out" from matching on the folder's dot.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  // ".csv" alone is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  for (const Kind& kind : kKinds)
    if (EqualIgnoringCase(extension, kind.extension)) return kind.format;
  return std::nullopt;
}

const char* Extension(Format format) {
  for (const Kind& kind : kKinds)
    if (kind.format == format) return kind.extension;
  return "";
}

namespace {

std::string TimeText(std::chrono::system_clock::time_point when, bool local, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  if (local)
    localtime_r(&seconds, &parts);
  else
    gmtime_r(&seconds, &parts);
  char text[40];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

}  // namespace

std::string Iso8601Utc(std::chrono::system_clock::time_point when) {
  return TimeText(when, false, "%Y-%m-%dT%H:%M:%SZ");
}

std::string Iso8601UtcMs(std::chrono::system_clock::time_point when) {
  // floor keeps the remainder in 0..999 even before 1970: -250 ms gives second -1 and 750 ms,
  // where truncation would leave -250.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms));
  std::string text = TimeText(seconds, false, "%Y-%m-%dT%H:%M:%S");
  return text + fraction;
}

std::string LocalDateTime(std::chrono::system_clock::time_point when) {
  return TimeText(when, true, "%Y-%m-%d %H:%M:%S %z");
}

}  // namespace report
