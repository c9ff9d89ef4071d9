// The JSON document: what a run was asked to do and what it found.
#include "report/Report.h"
#include "report/ReportReader.h"

namespace report {

namespace {

using nlohmann::ordered_json;

// ordered_json writes members in the order they are listed, so moving a line here changes the
// file. Members that depend on the run, such as port and the owner ones, are added by JsonDocument
// afterwards.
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
  // Made as an array at once, so a hop nobody answered writes [] rather than null.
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

// One flow for the whole trace, one for each query, or (UDP and TCP probes
// from a source port of their own each) one for each probe.
const char* FlowsName(const RunDescription& run) {
  if (run.flows == trace::Flows::All) return "all";
  return trace::ProbeKeepsFlow(run.probe) ? "one" : "per_probe";
}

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
  // The empty check is what makes front() valid below. With asns 64500 and 64501, asn is 64500 and
  // asns holds both; a Private or Unknown answer leaves them null and shows only in as_status.
  const bool found = owner && owner->kind == asinfo::AsAnswer::Kind::Found && !owner->asns.empty();
  hop["asn"] = found ? ordered_json(owner->asns.front()) : ordered_json(nullptr);
  hop["asns"] = found ? ordered_json(owner->asns) : ordered_json(nullptr);
  // Arguments are evaluated before TextOrNull looks at its flag, so the inner choice keeps an
  // empty owner from being dereferenced. An empty name or country becomes null, while prefix, on
  // the next line, is written as it is once found.
  hop["as_name"] = TextOrNull(found && !owner->name.empty(), found ? owner->name : std::string());
  hop["prefix"] = TextOrNull(found, found ? owner->prefix : std::string());
  hop["country"] = TextOrNull(found && !owner->country.empty(), found ? owner->country : std::string());
  // Null here means there is no answer at all, which differs from "unknown", an answer that names
  // nobody.
  hop["as_status"] = owner ? ordered_json(StatusOf(owner->kind)) : ordered_json(nullptr);
}

// A time in ms, null while it is not defined.
ordered_json MsOrNull(const std::optional<double>& ms) { return ms ? ordered_json(*ms) : ordered_json(nullptr); }

// Used for a hop and for each of its responders, so both carry the same statistics members under
// the same names.
void AddStats(ordered_json& object, const rounds::StatsView& stats) {
  object["sent"] = stats.sent;
  object["received"] = stats.received;
  object["in_flight"] = stats.in_flight;
  object["loss_pct"] = stats.loss_pct;
  object["last"] = MsOrNull(stats.last);
  object["avg"] = MsOrNull(stats.avg);
  object["best"] = MsOrNull(stats.best);
  object["worst"] = MsOrNull(stats.worst);
  object["stdev"] = MsOrNull(stats.stdev);
  object["jitter_avg"] = MsOrNull(stats.jitter_avg);
  object["jitter_max"] = MsOrNull(stats.jitter_max);
}

// A linear search in which the first match wins; an address without an entry gives an empty name.
std::string NameOf(const trace::RoundsReport& report, const std::string& address) {
  for (const auto& [known, name] : report.names)
    if (known == address) return name;
  return {};
}

// No entry gives nullopt, which AddOwner writes as null in each member, as_status included.
std::optional<asinfo::AsAnswer> OwnerOf(const trace::RoundsReport& report, const std::string& address) {
  for (const auto& [known, owner] : report.owners)
    if (known == address) return owner;
  return std::nullopt;
}

// A run in rounds: each hop with its statistics, those of every address that
// answered it, and its recent samples.
// With owners asked, each hop and responder has the one-shot hop's owner
// members (null while its look-up has not ended).
ordered_json RoundsHops(const trace::RoundsReport& report, bool owners) {
  ordered_json hops = ordered_json::array();
  for (const rounds::HopView& hop : report.view.hops) {
    ordered_json object = {{"hop", hop.hop}, {"address", TextOrNull(!hop.address.empty(), hop.address)}};
    // Null while the hop has no address; with an address but no known name it is an empty string.
    // Responders below get the string form in either case.
    object["name"] = TextOrNull(!hop.address.empty(), NameOf(report, hop.address));
    // Hops count from 1 and messages from 0: hop 3 reads messages[2]. The bound in the next line
    // makes a hop beyond the list write an empty message, and a hop that has an address writes an
    // empty one too.
    const auto index = static_cast<std::size_t>(hop.hop - 1);
    object["message"] = hop.address.empty() && index < report.messages.size() ? report.messages[index] : "";
    if (owners) AddOwner(object, hop.address.empty() ? std::nullopt : OwnerOf(report, hop.address));
    AddStats(object, hop.stats);
    object["loss_kind"] = std::string(rounds::LossKindName(hop.loss_kind));
    object["path_loss_start"] = hop.path_loss_start;
    ordered_json responders = ordered_json::array();
    for (const rounds::ResponderView& responder : hop.responders) {
      ordered_json one = {{"address", responder.address}, {"name", NameOf(report, responder.address)}};
      if (owners) AddOwner(one, OwnerOf(report, responder.address));
      AddStats(one, responder.stats);
      responders.push_back(std::move(one));
    }
    object["responders"] = std::move(responders);
    object["responders_dropped"] = hop.responders_dropped;
    ordered_json samples = ordered_json::array();
    // A sample that has no round-trip time or no address keeps its place, with null in that
    // member.
    for (const rounds::SampleView& sample : hop.samples)
      samples.push_back({{"time", Iso8601UtcMs(sample.time)},
                         {"round", sample.round},
                         {"rtt", MsOrNull(sample.rtt_ms)},
                         {"address", TextOrNull(!sample.address.empty(), sample.address)}});
    object["samples"] = std::move(samples);
    hops.push_back(std::move(object));
  }
  return hops;
}

// The path changes, oldest first.
ordered_json RoundsEvents(const rounds::RunView& view) {
  ordered_json events = ordered_json::array();
  for (const rounds::PathChangeView& change : view.events) {
    // from_hop is both value and flag: 0, which is no hop number, makes a path_change without the
    // member, and 7 makes a destination_moved with from_hop 7.
    ordered_json event = {{"type", change.from_hop != 0 ? "destination_moved" : "path_change"},
                          {"time", Iso8601UtcMs(change.time)},
                          {"hop", change.hop},
                          {"round", change.round},
                          {"old", change.old_address},
                          {"new", change.new_address}};
    if (change.from_hop != 0) event["from_hop"] = change.from_hop;
    events.push_back(std::move(event));
  }
  return events;
}

// The members a run in rounds adds, and its hops in place of the one-shot ones.
void AddRounds(ordered_json& document, const RunDescription& run, const trace::RoundsReport& report) {
  document["settings"]["rounds"] = run.rounds > 0 ? ordered_json(run.rounds) : ordered_json(nullptr);
  // hops is already in the document, so assigning keeps its place and drops the one-shot list; the
  // members set below are new and go to the end.
  document["hops"] = RoundsHops(report, !run.asZone.empty());
  document["rounds_done"] = report.roundsDone;
  document["destination_hop"] =
      report.view.destination_hop ? ordered_json(*report.view.destination_hop) : ordered_json(nullptr);
  document["events"] = RoundsEvents(report.view);
  document["events_total"] = report.view.events_total;
}

}  // namespace

ordered_json JsonDocument(const RunDescription& run, const Summary& summary) {
  ordered_json hops = ordered_json::array();
  for (const auto& hop : summary.Hops) {
    hops.push_back(HopObject(hop));
    // port appears only on a hop that gave a port answer; its absence stands for Port::None.
    if (hop.PortAnswer != trace::HopReport::Port::None)
      hops.back()["port"] = hop.PortAnswer == trace::HopReport::Port::Open ? "open" : "closed";
    // With no zone the owner members are left out altogether, so a reader can tell "not asked"
    // from "asked but not known", which is null.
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
  document["settings"]["flows"] = FlowsName(run);
  // An echo run has neither member, so a reader must take their absence to mean echo.
  if (!run.probe.IsEcho()) {
    document["settings"]["protocol"] = ProtocolName(run.probe.protocol);
    document["settings"]["port"] = run.probe.Port();
  }
  // Comes last because it adds to settings and replaces hops, both of which the initializer above
  // creates.
  if (summary.Rounds) AddRounds(document, run, *summary.Rounds);
  return document;
}

std::string JsonReport(const RunDescription& run, const Summary& summary) {
  // Without the replace handler dump throws on bytes that are not UTF-8. The false keeps valid
  // non-ASCII text as UTF-8 instead of turning it into escapes.
  return JsonDocument(run, summary).dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace report
