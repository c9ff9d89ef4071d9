/*
 * Turns the rounds members of a parsed report into a RoundsReport and the summary's hops, and
 * throws Damaged where the figures contradict each other. ReadRounds drives it: HopOf reads one
 * hop, ResponderOf and SampleOf read its parts, and StatsOf reads the figures that hops and
 * responders share. Names and owners gather in one Known passed down through these calls, and a
 * second pass joins them to the hops. The run's hops and asZone must be filled in before
 * ReadRounds is called, because the limits and the owner look-ups depend on them.
 */
#include "report/RoundsReader.h"

#include <algorithm>
#include <climits>
#include <map>

#include "report/DocumentMembers.h"
#include "trace/RoundsHops.h"
#include "trace/rounds/HopRounds.h"
#include "trace/rounds/RunRounds.h"

namespace report {

namespace {

using namespace document;

// The order of the first three reads matters: received is read with sent in hand, and in_flight
// with what is left of it. With 10 sent and 8 received, 2 is passed for the requests in flight.
rounds::StatsView StatsOf(const json& object) {
  rounds::StatsView stats;
  stats.sent = Count(object, "sent");
  stats.received = Count(object, "received", stats.sent);
  stats.in_flight = Count(object, "in_flight", stats.sent - stats.received);
  const json& loss = Member(object, "loss_pct");
  if (!loss.is_number()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不是数"), "loss_pct"));
  stats.loss_pct = loss.get<double>();
  // Written as a negated range so that a value which compares false with everything, as NaN does,
  // is refused too.
  if (!(stats.loss_pct >= 0 && stats.loss_pct <= 100)) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "loss_pct"));
  stats.last = MsOrNull(object, "last");
  stats.avg = MsOrNull(object, "avg");
  stats.best = MsOrNull(object, "best");
  stats.worst = MsOrNull(object, "worst");
  stats.stdev = MsOrNull(object, "stdev");
  stats.jitter_avg = MsOrNull(object, "jitter_avg");
  stats.jitter_max = MsOrNull(object, "jitter_max");
  // One answer is enough to define these four times. The deviation and the jitter need two, so
  // their being null is no contradiction here.
  if (stats.received > 0 && !(stats.last && stats.avg && stats.best && stats.worst))
    throw Damaged(ReaderText(HALVORO_TEXT("ReportReader", "有应答却缺少时间")));
  if (stats.best && stats.worst && *stats.best > *stats.worst) throw Damaged(ReaderText(HALVORO_TEXT("ReportReader", "\"best\" 大于 \"worst\"")));
  // The latest time is one of those that best and worst were taken over: with best 10 and worst
  // 20, a last of 25 is refused.
  if (stats.last && stats.best && stats.worst && (*stats.last < *stats.best || *stats.last > *stats.worst))
    throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "last"));
  return stats;
}

// The names compared are those LossKindName gives, so a kind added to kLossKinds is read back
// without a change here. The comparison is exact, and a name that matches none is refused rather
// than read as no loss.
rounds::LossKind LossKindOf(const std::string& name) {
  for (rounds::LossKind kind : rounds::kLossKinds)
    if (rounds::LossKindName(kind) == name) return kind;
  throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "loss_kind"));
}

rounds::SampleView SampleOf(const json& item) {
  if (!item.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "samples"));
  rounds::SampleView sample;
  sample.time = Time(item, "time", true);
  sample.round = Count(item, "round");
  sample.rtt_ms = MsOrNull(item, "rtt");
  sample.address = BoundedText(item, "address", kMaxAddressBytes, true);
  // An answer has both, a lost request neither.
  if (sample.rtt_ms.has_value() == sample.address.empty()) throw Damaged(platform::UserText("ReportReader", "\"rtt\" 与 \"address\" 不相符"));
  return sample;
}

// What the reader keeps beside the view: names and owners by address.
struct Known {
  // While false, Add does not even look at the owner members, so they can neither fill the map nor
  // cause a refusal.
  bool owners = false;  // the run asked who runs each hop
  std::map<std::string, std::string> names;
  std::map<std::string, asinfo::AsAnswer> owned;

  // The first entry for an address stays, since emplace does not overwrite. HopOf adds the
  // responders before the hop itself, so where both name the same address the responder's name is
  // the one kept. An empty address is never a key, which lets ReadRounds look up a silent hop and
  // find nothing.
  void Add(const std::string& address, const std::string& name, const json& object) {
    if (address.empty()) return;
    if (!name.empty()) names.emplace(address, name);
    if (!owners) return;
    if (auto owner = OwnerOf(object)) owned.emplace(address, std::move(*owner));
  }
};

// Unlike a hop, a responder exists only because an address answered, so an empty address is
// refused here while HopOf accepts one.
rounds::ResponderView ResponderOf(const json& item, Known& known) {
  if (!item.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "responders"));
  rounds::ResponderView responder;
  responder.address = BoundedText(item, "address", kMaxAddressBytes);
  if (responder.address.empty()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 为空"), "address"));
  const std::string name = BoundedText(item, "name", kMaxNameBytes);
  responder.stats = StatsOf(item);
  known.Add(responder.address, name, item);
  return responder;
}

// The message goes out through the reference because the report keeps messages in a list of its
// own, beside the view. The hop's own figures must be read before its responders, which are
// checked against them.
rounds::HopView HopOf(const json& item, Known& known, std::string& message) {
  if (!item.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "hops"));
  rounds::HopView hop;
  hop.hop = Whole<int>(item, "hop", 1, 255);
  hop.address = BoundedText(item, "address", kMaxAddressBytes, true);
  const std::string name = BoundedText(item, "name", kMaxNameBytes, true);
  message = BoundedText(item, "message", kMaxMessageBytes);
  hop.stats = StatsOf(item);
  hop.loss_kind = LossKindOf(Text(item, "loss_kind"));
  // Reports written before the start of path loss was marked have none.
  hop.path_loss_start = Has(item, "path_loss_start") && Flag(item, "path_loss_start");
  if (hop.path_loss_start && hop.loss_kind != rounds::LossKind::Path) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "path_loss_start"));
  // Each address answered at least once, and together no more often than
  // the hop; none was sent more requests than the hop.
  const json& responders = Array(item, "responders", rounds::kMaxResponders);
  if (responders.size() > hop.stats.received) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 多于应答"), "responders"));
  // Summed over the responders and compared after the loop: with 10 answers at the hop, responders
  // with 6 and 5 are each possible alone, but their 11 together are refused.
  std::uint64_t answers = 0;
  for (const json& responder : responders) {
    hop.responders.push_back(ResponderOf(responder, known));
    const rounds::StatsView& stats = hop.responders.back().stats;
    if (stats.sent > hop.stats.sent) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "sent"));
    answers += stats.received;
  }
  if (answers > hop.stats.received) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "received"));
  hop.responders_dropped = Count(item, "responders_dropped");
  for (const json& sample : Array(item, "samples", rounds::kRecentSamples)) hop.samples.push_back(SampleOf(sample));
  known.Add(hop.address, name, item);
  return hop;
}

// hopLimit is the number of hops already read, so ReadRounds must read the hops before the events.
rounds::PathChangeView ChangeOf(const json& item, int hopLimit) {
  if (!item.is_object()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 中有非对象"), "events"));
  const std::string type = Text(item, "type");
  if (type != "path_change" && type != "destination_moved")
    throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 无效"), "type"));
  rounds::PathChangeView change;
  // Set only for a move of the destination. PathChangeLine tells the two kinds apart by from_hop
  // not being 0, which is why the range starts at 1.
  if (type == "destination_moved") change.from_hop = Whole<int>(item, "from_hop", 1, hopLimit);
  change.time = Time(item, "time", true);
  change.hop = Whole<int>(item, "hop", 1, hopLimit);
  change.round = Count(item, "round");
  change.old_address = BoundedText(item, "old", kMaxAddressBytes);
  change.new_address = BoundedText(item, "new", kMaxAddressBytes);
  return change;
}

}  // namespace

bool IsRoundsDocument(const nlohmann::json& document) { return document.contains("rounds_done"); }

// run.rounds is set at the start, but summary is not touched until the checks made here have
// passed. The hops are appended to summary.Hops, so it should come in empty.
void ReadRounds(const json& document, RunDescription& run, Summary& summary) {
  const json& settings = Member(document, "settings");
  // A null stands for a run without a set number of rounds. The member is still looked up by name,
  // so null and a number are the two forms handled.
  run.rounds = Member(settings, "rounds").is_null() ? trace::kRoundsUntilCancelled
                                                    : Whole<int>(settings, "rounds", 1, INT_MAX);
  trace::RoundsReport report;
  // One slot for each hop the run allowed, also for those never reported; hop n has its message at
  // index n - 1.
  report.messages.resize(static_cast<std::size_t>(run.hops));
  Known known;
  known.owners = !run.asZone.empty();
  const json& hops = Array(document, "hops", static_cast<std::size_t>(run.hops));
  for (const json& item : hops) {
    std::string message;
    report.view.hops.push_back(HopOf(item, known, message));
    const int number = report.view.hops.back().hop;
    // The hops must be numbered 1, 2, 3 without a gap or a repeat. With the array held to run.hops
    // items, this also keeps number - 1 inside messages.
    if (number != static_cast<int>(report.view.hops.size())) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 不按顺序"), "hop"));
    report.messages[static_cast<std::size_t>(number - 1)] = std::move(message);
  }
  report.roundsDone = Count(document, "rounds_done");
  // A round is done only when each hop's request in it has been settled. A hop with 12 sent and 1
  // in flight allows at most 11 rounds done.
  for (const rounds::HopView& hop : report.view.hops)
    if (report.roundsDone > hop.stats.sent - hop.stats.in_flight) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "rounds_done"));
  // Without hops the loop above checks nothing, so this case needs its own test.
  if (report.view.hops.empty() && report.roundsDone != 0) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "rounds_done"));
  if (Has(document, "destination_hop")) {
    report.view.destination_hop = Whole<int>(document, "destination_hop", 1, 255);
    // The hops end at the destination's.
    if (*report.view.destination_hop != static_cast<int>(report.view.hops.size()))
      throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "destination_hop"));
  } else {
    // The result is not used. Without this call nothing here would look at the member once Has
    // says no.
    Member(document, "destination_hop");
  }
  // A path change is at one of the hops reported.
  for (const json& item : Array(document, "events", rounds::kMaxPathChanges))
    report.view.events.push_back(ChangeOf(item, static_cast<int>(report.view.hops.size())));
  report.view.events_total = Count(document, "events_total");
  // The total may exceed the events listed, but not fall short of them: a total of 3 with 5 events
  // listed is refused.
  if (report.view.events_total < report.view.events.size()) throw Damaged(MemberText(HALVORO_TEXT("ReportReader", "\"%1\" 超出范围"), "events_total"));

  report.names.assign(known.names.begin(), known.names.end());
  report.owners.assign(known.owned.begin(), known.owned.end());
  // This pass waits until all hops are read, because a hop's address may have got its name or
  // owner from another hop or a responder.
  for (const rounds::HopView& hop : report.view.hops) {
    const auto name = known.names.find(hop.address);
    trace::HopReport line = trace::HopReportOfRounds(hop, name != known.names.end() ? name->second : std::string(),
                                                     report.messages[static_cast<std::size_t>(hop.hop - 1)]);
    if (const auto owner = known.owned.find(hop.address); owner != known.owned.end()) line.As = owner->second;
    summary.Hops.push_back(std::move(line));
  }
  // Moved last: the loop above still reads the view and the messages from report.
  summary.Rounds = std::move(report);
}

}  // namespace report
