// A JSON report read back: the document either program writes (JsonReport)
// turned into the run's description and summary again, its lines rebuilt by
// the core's formatter rather than stored. A file that is not such a report,
// one of a newer version, or a damaged one gives the reason instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/Report.h"

namespace report {

// What the document calls itself, and the version of its members this
// program writes and reads. A document of a higher version is refused.
inline constexpr const char* kJsonFormatName = "halvoro-trace";
inline constexpr int kJsonFormatVersion = 1;

// The largest document read: the largest a run writes (255 hops, each with
// the most responders, samples and the longest texts kept) is about 20 MB.
// Anything larger is refused before it is parsed.
inline constexpr std::size_t kMaxJsonReportBytes = 32 * 1024 * 1024;
// Nor does parsing go on past more values (objects, arrays, numbers, texts)
// or deeper nesting than that largest document has (about 320,000 values, 7
// levels): a small file of empty objects must not cost more than a report.
inline constexpr std::size_t kMaxJsonValues = 500'000;
inline constexpr int kMaxJsonDepth = 8;

struct OpenedReport {
  RunDescription run;
  Summary summary;  // with the lines as the run showed them
};

struct ReadResult {
  std::optional<OpenedReport> report;
  std::string error;  // why there is none, in the window's language
};

// Reads the document in `bytes`; what parsing took is given back to the
// system before it returns, whether the document was read or refused.
ReadResult ReadJsonReport(std::string_view bytes);

// The reason given for a document larger than kMaxJsonReportBytes.
std::string TooLargeReason();

// The lines a run with this description and summary showed, made as the
// run made them (trace::Transcript over RunText).
std::vector<std::string> LinesOf(const RunDescription& run, const trace::Summary& summary);

// The line above an opened report's lines: its start and settings, in the
// first words of the window's fields, short enough to be whole in the
// smallest window.
std::string OpenedHeaderLine(const RunDescription& run);

}  // namespace report
