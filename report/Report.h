// The reports of a run: text (a header, then the lines of the results list),
// CSV (one row per hop) and the JSON document. All of them are built from the
// run's summary and the front end's description of the run, never from the
// text of the lines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/RunDescription.h"
#include "trace/Summary.h"

namespace report {

// What a report is made from besides its description: the run's summary and
// every line the front end showed, in order.
struct Summary : trace::Summary {
  std::vector<std::string> Lines;
};
// The two together, as the front ends hand them over.
Summary Of(const trace::Summary& summary, const std::vector<std::string>& lines);

enum class Format { Text, Csv, Json };

// The whole report in that form, as the bytes of the file.
std::string Write(Format format, const RunDescription& run, const Summary& summary);

// The form a file name asks for by its extension (".txt", ".csv", ".json", in
// any case), if any.
std::optional<Format> FormatOfFileName(std::string_view name);
// The extension of a form, without the dot.
const char* Extension(Format format);

// Text: the header (host as typed, resolved address, settings, local start
// time), a blank line, then every line of the results list. Lines end with "\n".
std::string TextReport(const RunDescription& run, const Summary& summary);

// CSV (RFC 4180): a header row, then one row per reported hop; records end
// with CRLF, fields holding a comma, a double quote or a line break are quoted.
// The owner columns come when the run asked who runs each hop (run.asZone).
std::string CsvReport(const RunDescription& run, const Summary& summary);
// Appends one CSV field as RFC 4180 has it; a text that a spreadsheet would
// take for a formula (it starts with =, +, -, @, a tab or a CR) gets a single
// quote before it. Every CSV table of either program writes through it.
void AppendCsvField(std::string& out, const std::string& value);

// The JSON document; members keep the order written in JsonReport.cpp.
nlohmann::ordered_json JsonDocument(const RunDescription& run, const Summary& summary);
// The document as text, indented, ending with a newline. Bytes that are not
// UTF-8 (a host text can be anything) come out as U+FFFD.
std::string JsonReport(const RunDescription& run, const Summary& summary);

// ISO 8601 in UTC with whole seconds, e.g. "2024-05-01T12:00:00Z".
std::string Iso8601Utc(std::chrono::system_clock::time_point when);
// The same with milliseconds, e.g. "2024-05-01T12:00:00.250Z".
std::string Iso8601UtcMs(std::chrono::system_clock::time_point when);
// Local date and time with the offset from UTC, e.g. "2024-05-01 20:00:00 +0800".
std::string LocalDateTime(std::chrono::system_clock::time_point when);

}  // namespace report
