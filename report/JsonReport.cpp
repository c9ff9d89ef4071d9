// The JSON document: what a run was asked to do and what it found.
#include "report/Report.h"

namespace report {

namespace {

using nlohmann::ordered_json;

ordered_json HopObject(const TTraceRun::HopReport& hop) {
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

ordered_json TextOrNull(bool present, const std::string& text) {
  return present ? ordered_json(text) : ordered_json(nullptr);
}

}  // namespace

ordered_json JsonDocument(const RunDescription& run, const Summary& summary) {
  ordered_json hops = ordered_json::array();
  for (const auto& hop : summary.Hops) hops.push_back(HopObject(hop));
  return {
      {"host", run.host},
      {"resolved", summary.Resolved},
      {"name", TextOrNull(summary.Resolved, summary.HostName)},
      {"address", TextOrNull(summary.Resolved, summary.HostIP)},
      {"settings",
       {
           {"hops", run.hops},
           {"queries", run.queries},
           {"timeout_ms", run.timeout},
           {"wait_ms", run.wait},
           {"resolve_names", run.resolve},
       }},
      {"start", Iso8601Utc(run.start)},
      {"hops", hops},
      {"reached_destination", summary.ReachedDestination},
      {"completed", summary.Completed},
      {"cancelled", run.cancelled},
      {"failed", summary.Failed},
      {"error", TextOrNull(!summary.ErrorText.empty(), summary.ErrorText)},
  };
}

std::string JsonReport(const RunDescription& run, const Summary& summary) {
  return JsonDocument(run, summary).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace report
