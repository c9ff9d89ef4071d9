// The JSON document: what a run was asked to do and what it found.
#include "report/Report.h"
#include "report/ReportReader.h"

namespace report {

namespace {

using nlohmann::ordered_json;

ordered_json HopObject(const trace::HopReport& hop) {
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

// Every router that answered the hop, in the order first heard.
ordered_json RespondersOf(const trace::HopReport& hop) {
  ordered_json responders = ordered_json::array();
  for (const trace::Responder& r : hop.Responders)
    responders.push_back({{"address", r.address},
                          {"name", r.name},
                          {"received", r.received},
                          {"min", r.minTime},
                          {"max", r.maxTime},
                          {"avg", r.avgTime}});
  return responders;
}

const char* FlowsName(trace::Flows flows) { return flows == trace::Flows::All ? "all" : "one"; }

ordered_json TextOrNull(bool present, const std::string& text) {
  return present ? ordered_json(text) : ordered_json(nullptr);
}

const char* StatusOf(asinfo::AsAnswer::Kind kind) {
  switch (kind) {
    case asinfo::AsAnswer::Kind::Found: return "found";
    case asinfo::AsAnswer::Kind::Private: return "private";
    case asinfo::AsAnswer::Kind::Unknown: break;
  }
  return "unknown";
}

// Who runs the hop: each member null when not known.
void AddOwner(ordered_json& hop, const std::optional<asinfo::AsAnswer>& owner) {
  const bool found = owner && owner->kind == asinfo::AsAnswer::Kind::Found && !owner->asns.empty();
  hop["asn"] = found ? ordered_json(owner->asns.front()) : ordered_json(nullptr);
  hop["asns"] = found ? ordered_json(owner->asns) : ordered_json(nullptr);
  hop["as_name"] = TextOrNull(found && !owner->name.empty(), found ? owner->name : std::string());
  hop["prefix"] = TextOrNull(found, found ? owner->prefix : std::string());
  hop["country"] = TextOrNull(found && !owner->country.empty(), found ? owner->country : std::string());
  hop["as_status"] = owner ? ordered_json(StatusOf(owner->kind)) : ordered_json(nullptr);
}

}  // namespace

ordered_json JsonDocument(const RunDescription& run, const Summary& summary) {
  ordered_json hops = ordered_json::array();
  for (const auto& hop : summary.Hops) {
    hops.push_back(HopObject(hop));
    if (!run.asZone.empty()) AddOwner(hops.back(), hop.As);
    hops.back()["responders"] = RespondersOf(hop);
  }
  ordered_json document = {
      {"format", kJsonFormatName},
      {"version", kJsonFormatVersion},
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
  if (!run.asZone.empty()) document["settings"]["as_zone"] = run.asZone;
  document["settings"]["flows"] = FlowsName(run.flows);
  return document;
}

std::string JsonReport(const RunDescription& run, const Summary& summary) {
  return JsonDocument(run, summary).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace report
