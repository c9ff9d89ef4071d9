// libFuzzer target of the JSON report reader: the bytes are a file the user
// opened. Either the reader refuses them with a reason, or the report it
// makes holds within a run's bounds (answers and losses no more than the
// requests, responders no more than the answers, a smallest time no larger
// than the largest) and writes a document that reads back into a report
// writing the same document again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/ReportReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const report::ReadResult read = report::ReadJsonReport(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.report) {
    if (read.error.empty()) std::abort();
    return 0;
  }
  // A hop in rounds counts beyond 16 bits, its figures held at the largest.
  const bool rounds = read.report->summary.Rounds.has_value();
  for (const trace::HopReport& hop : read.report->summary.Hops) {
    unsigned answers = 0;
    for (const trace::Responder& responder : hop.Responders) answers += responder.received;
    if (hop.Received > hop.Sent || (!rounds && hop.Lost > hop.Sent - hop.Received) || hop.MinTime > hop.MaxTime ||
        hop.Responders.size() > hop.Received || hop.Responders.size() > 16 || answers > hop.Received) {
      std::fprintf(stderr, "hop %d is read beyond a run's bounds\n", hop.Hop);
      std::abort();
    }
  }
  const std::string written = report::JsonReport(read.report->run, read.report->summary);
  const report::ReadResult again = report::ReadJsonReport(written);
  if (!again.report) {
    std::fprintf(stderr, "a written report is refused: %s\n", again.error.c_str());
    std::abort();
  }
  if (report::JsonReport(again.report->run, again.report->summary) != written) {
    std::fprintf(stderr, "a written report reads back into another document\n");
    std::abort();
  }
  return 0;
}
