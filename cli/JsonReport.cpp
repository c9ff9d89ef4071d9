/*
 * Turns a run's options, summary and outcome into a JSON document and then into text. BuildReport
 * assembles the members, with one object per hop, and ReportText serialises what it returns.
 */
#include "cli/JsonReport.h"

#include <ctime>

namespace cli {

std::string Iso8601Utc(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // The reentrant form fills a local struct instead of the static one gmtime shares between
  // threads.
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

namespace {

nlohmann::ordered_json HopReport(const TTraceRun::HopReport& hop) {
  // The library makes an object of these braces because each element is a pair that begins with a
  // string.
  return {
      {"hop", hop.Hop},
      {"sent", hop.Sent},
      {"received", hop.Received},
      {"lost", hop.Lost},
      {"min", hop.MinTime},
      {"max", hop.MaxTime},
      {"avg", hop.AvgTime},
      {"address", hop.HopIP},
      {"name", hop.HopName},
      {"message", hop.HopMessage},
  };
}

// Null tells a missing value from an empty one. Both branches are wrapped so that the conditional
// has a single type.
nlohmann::ordered_json TextOrNull(bool present, const std::string& text) {
  return present ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json BuildReport(const Options& options, const TTraceRun::Summary& summary,
                           const RunOutcome& outcome) {
  // Created as an array explicitly, so a run without hops gives [] and not null.
  nlohmann::ordered_json hops = nlohmann::ordered_json::array();
  for (const auto& hop : summary.Hops) hops.push_back(HopReport(hop));
  return {
      {"host", options.host},
      {"resolved", summary.Resolved},
      {"name", TextOrNull(summary.Resolved, summary.HostName)},
      {"address", TextOrNull(summary.Resolved, summary.HostIP)},
      {"settings",
       {
           {"hops", options.hops},
           {"queries", options.queries},
           {"timeout_ms", options.timeout},
           {"wait_ms", options.wait},
           {"resolve_names", options.resolve},
       }},
      {"start", Iso8601Utc(outcome.start)},
      {"hops", hops},
      {"reached_destination", summary.ReachedDestination},
      {"completed", summary.Completed},
      {"cancelled", outcome.cancelled},
      {"failed", summary.Failed},
      {"error", TextOrNull(!summary.ErrorText.empty(), summary.ErrorText)},
  };
}

std::string ReportText(const nlohmann::ordered_json& report) {
  // The default error handler would throw on invalid UTF-8.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
