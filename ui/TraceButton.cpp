/*
 * Turns a button press into a trace run and passes what the run reports on to the view. A press
 * reads the view's inputs into settings and hands them to the core, which calls back through
 * Started, Resolved, HopDone and Ended while the press handler is still on the stack. Text goes
 * through the transcript to the list, times go to the series, and answering addresses are kept for
 * the chart's marks. The button's caption doubles as the flag for an active run, so a press that
 * arrives during one only requests its stop.
 */
#include "ui/TraceButton.h"

#include <algorithm>

#include "platform/UserText.h"
#include "report/table/RoundsText.h"
#include "report/table/Table.h"

namespace {

constexpr int kMinimumSeries = 0;
constexpr int kMaximumSeries = 1;
constexpr int kAverageSeries = 2;

}  // namespace

TTraceRun::TTraceRun(TraceView& view)
    : view_(view), transcript_([&view](const std::string& line) { view.AppendLog(line); }), core_(*this, *this) {}

std::string TTraceRun::Caption(const char* caption) { return platform::UserText("TTraceRun", caption); }

void TTraceRun::btnTraceClick() {
  // Both sides go through Caption, so the test holds in whatever language the button shows.
  if (view_.TraceCaption() == Caption(CaptionCancel)) {
    RequestStop();
    return;
  }

  StopRequested = false;
  core_.ClearCancel();
  transcript_.Clear();
  tableLines_.clear();
  tableAt_ = 0;
  view_.ClearLog();
  // That pump may run a whole trace of its own; what follows is this one. The
  // lines that trace left stay in the list (and a cancel of it stays too).
  view_.ProcessMessages();

  // Reset only after the pump, since a trace run inside it leaves this true. If the run throws
  // before Started, the caption was never changed and is left alone.
  started_ = false;
  try {
    core_.Run(settings_ = ReadSettings());
  } catch (...) {
    if (started_) view_.SetTraceCaption(Caption(CaptionTrace));
    throw;
  }
  // However the run ended, the button is ready again.
  if (started_) view_.SetTraceCaption(Caption(CaptionTrace));
}

trace::Settings TTraceRun::ReadSettings() {
  trace::Settings settings;
  settings.host = view_.HostText();
  settings.hops = view_.Hops();
  settings.queries = view_.PingQueries();
  settings.timeout = view_.ResponseTimeout();
  settings.wait = view_.WaitPeriod();
  settings.resolve = view_.ResolveAddress();
  settings.family = view_.AddressFamily();
  settings.owners = view_.NetworkOwners();
  if (view_.RoundsUntilStopped()) settings.rounds = trace::kRoundsUntilCancelled;
  if (view_.AllPaths()) settings.flows = trace::Flows::All;
  settings.probe = view_.Probe();
  if (settings.owners) settings.asZone = asinfo::NormalZone(settings.owners->GetSettings().zone);
  return settings;
}

void TTraceRun::Started() {
  started_ = true;
  view_.SetTraceCaption(Caption(CaptionCancel));
  view_.ClearSeries(kMinimumSeries);
  view_.ClearSeries(kMaximumSeries);
  view_.ClearSeries(kAverageSeries);
}

void TTraceRun::Resolved(const trace::Destination& destination) {
  transcript_.Resolved(destination);
  // The clamp keeps a negative hop count from turning into a huge size in the cast.
  HopAddresses.assign(static_cast<std::size_t>(std::max(destination.hops, 0)), std::string());
}

void TTraceRun::NotResolved(const std::string& hostText) { transcript_.NotResolved(hostText); }

void TTraceRun::HopDone(const trace::HopReport& hop) {
  // Hop 3 fills entry 2. A hop of 0 would wrap to a huge index, which the size check rejects.
  const auto index = static_cast<std::size_t>(hop.Hop - 1);
  if (hop.Received > 0 && index < HopAddresses.size()) HopAddresses[index] = hop.HopIP;
  transcript_.HopDone(hop);
  const std::string label = std::to_string(hop.Hop);
  view_.AppendPoint(kMinimumSeries, static_cast<double>(hop.MinTime), label);
  view_.AppendPoint(kMaximumSeries, static_cast<double>(hop.MaxTime), label);
  view_.AppendPoint(kAverageSeries, static_cast<double>(hop.AvgTime), label);
}

void TTraceRun::Ended(const trace::RunEnd& end) {
  if (const auto& rounds = core_.LastSummary().Rounds) {
    tableLines_ = watch::NarrowTableLines(watch::RowsOfReport(*rounds));
    for (const auto& change : rounds->view.events) tableLines_.push_back(watch::PathChangeLine(change));
    // Taken before transcript_.Ended adds the closing line: with 12 lines so far, the table goes
    // in at 12, ahead of that line.
    tableAt_ = transcript_.Lines().size();
    view_.ShowRoundsEnd(*rounds);
  }
  transcript_.Ended(end);
}

std::vector<std::string> TTraceRun::ReportLines() const {
  const std::vector<std::string>& lines = transcript_.Lines();
  if (tableLines_.empty()) return lines;
  // The clamp keeps the iterator within the transcript even if it holds fewer lines than when the
  // position was taken.
  const auto at = lines.begin() + static_cast<std::ptrdiff_t>(std::min(tableAt_, lines.size()));
  std::vector<std::string> out(lines.begin(), at);
  out.insert(out.end(), tableLines_.begin(), tableLines_.end());
  out.insert(out.end(), at, lines.end());
  return out;
}

std::string TTraceRun::Series5GetMarkText(int valueIndex) const {
  if (valueIndex < 0 || static_cast<std::size_t>(valueIndex) >= HopAddresses.size()) return {};
  return HopAddresses[static_cast<std::size_t>(valueIndex)];
}
