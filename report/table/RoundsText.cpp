/*
 * Brings finished reports and runs still going to the same table rows, and writes path changes and
 * report files as text. The two sources keep names and owners differently, as lists of pairs or as
 * maps, so the KnownOf overloads hide that and RowsWith serves both. ReportOfProgress turns the
 * second form into the first.
 */
#include "report/table/RoundsText.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/DisplayText.h"
#include "platform/UserText.h"
#include "report/table/RoundsRows.h"
#include "report/table/Table.h"
#include "trace/rounds/RunRounds.h"

namespace watch {

namespace {

// What is known of an address, in a report's list of pairs (the first one
// that names it) or in a run's map; null when nothing is.
template <typename Value>
const Value* KnownOf(const std::vector<std::pair<std::string, Value>>& known, const std::string& address) {
  for (const auto& [key, value] : known)
    if (key == address) return &value;
  return nullptr;
}

template <typename Value>
const Value* KnownOf(const std::map<std::string, Value>& known, const std::string& address) {
  const auto found = known.find(address);
  return found == known.end() ? nullptr : &found->second;
}

// The rows of `view` with the names, owners and messages of a report or of a
// run as it stands: only where they are kept differs.
template <typename Names, typename Owners>
std::vector<Row> RowsWith(const rounds::RunView& view, const Names& names, const Owners& owners,
                          const std::vector<std::string>& messages) {
  // The lambdas hold references to the arguments, which is enough because RowsOf uses them only
  // during this call.
  return RowsOf(
      view,
      [&](const std::string& address) {
        const std::string* name = KnownOf(names, address);
        // Names are cleaned here, on the way to the rows; the report and the progress keep them as
        // they came.
        return name ? platform::HostNameText(*name) : std::string();
      },
      [&](int hop) {
        // A hop of 0 would wrap to a huge index and fail the range test below, so it gives an
        // empty message like a hop past the end.
        const auto index = static_cast<std::size_t>(hop - 1);
        return index < messages.size() ? messages[index] : std::string();
      },
      [&](const std::string& address) -> std::optional<asinfo::AsAnswer> {
        const asinfo::AsAnswer* owner = KnownOf(owners, address);
        if (!owner) return std::nullopt;
        return *owner;
      });
}

}  // namespace

std::vector<Row> RowsOfReport(const trace::RoundsReport& report) {
  return RowsWith(report.view, report.names, report.owners, report.messages);
}

std::vector<Row> RowsOfProgress(const trace::RoundsProgress& progress, const rounds::RunView& view) {
  return RowsWith(view, progress.names, progress.owners, progress.messages);
}

std::string PathChangeLine(const rounds::PathChangeView& change) {
  // A move of the destination shows both hop numbers but only the new address; a path change shows
  // one hop and both addresses.
  if (change.from_hop != 0)
    return platform::Filled(platform::UserText("RoundsTable", "目标移动 %1 第 %2 轮 转发 %3 -> %4: %5"),
                            {report::LocalDateTime(change.time), std::to_string(change.round),
                             std::to_string(change.from_hop), std::to_string(change.hop), change.new_address});
  return platform::Filled(platform::UserText("RoundsTable", "路径变化 %1 第 %2 轮 转发 %3: %4 -> %5"),
                          {report::LocalDateTime(change.time), std::to_string(change.round), std::to_string(change.hop),
                           change.old_address, change.new_address});
}

// Everything is copied, so the run can go on changing its progress while the report is written.
// Without samples the view is cheaper, and the rows do not use them.
trace::RoundsReport ReportOfProgress(const trace::RoundsProgress& progress, bool withSamples) {
  trace::RoundsReport report;
  report.view = progress.rounds.View(withSamples);
  report.names.assign(progress.names.begin(), progress.names.end());
  report.owners.assign(progress.owners.begin(), progress.owners.end());
  report.messages = progress.messages;
  return report;
}

std::string ReportText(report::Format format, const report::RunDescription& run, const report::Summary& summary) {
  // Only a CSV of a run in rounds goes to the table. A one-shot CSV has no Rounds and goes to
  // report::Write with the other formats. The owner columns follow from the settings, so they are
  // there even if no owner was found.
  if (format == report::Format::Csv && summary.Rounds) return CsvTable(RowsOfReport(*summary.Rounds), !run.asZone.empty());
  return report::Write(format, run, summary);
}

}  // namespace watch
