// libFuzzer target of the JSON report reader: the bytes are a file the user
// opened. Either the reader refuses them with a reason, or the report it
// makes writes a document that reads back into a report writing the same
// document again.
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
