// The --json document: what a run was asked to do and what it found.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/Options.h"
#include "ui/TraceRun.h"

namespace cli {

struct RunOutcome {
  std::chrono::system_clock::time_point start;
  bool cancelled = false;
};

// ISO 8601 in UTC with whole seconds, e.g. "2024-05-01T12:00:00Z".
std::string Iso8601Utc(std::chrono::system_clock::time_point when);

nlohmann::ordered_json BuildReport(const Options& options, const TTraceRun::Summary& summary,
                           const RunOutcome& outcome);

// Members keep the order written here. The document as text, indented, ending with a newline. Bytes that are not
// UTF-8 (a host text can be anything) come out as U+FFFD.
std::string ReportText(const nlohmann::ordered_json& report);

}  // namespace cli
