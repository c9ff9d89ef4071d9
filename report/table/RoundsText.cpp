#include "report/table/RoundsText.h"

#include "platform/DisplayText.h"
#include "report/table/RoundsRows.h"
#include "report/table/Table.h"
#include "trace/rounds/RunRounds.h"

namespace watch {

namespace {

std::string NameIn(const std::vector<std::pair<std::string, std::string>>& names, const std::string& address) {
  for (const auto& [known, name] : names)
    if (known == address) return platform::HostNameText(name);
  return {};
}

std::optional<asinfo::AsAnswer> OwnerIn(const std::vector<std::pair<std::string, asinfo::AsAnswer>>& owners,
                                        const std::string& address) {
  for (const auto& [known, owner] : owners)
    if (known == address) return owner;
  return std::nullopt;
}

}  // namespace

std::vector<Row> RowsOfReport(const trace::RoundsReport& report) {
  return RowsOf(
      report.view, [&](const std::string& address) { return NameIn(report.names, address); },
      [&](int hop) {
        const auto index = static_cast<std::size_t>(hop - 1);
        return index < report.messages.size() ? report.messages[index] : std::string();
      },
      [&](const std::string& address) { return OwnerIn(report.owners, address); });
}

std::vector<Row> RowsOfProgress(const trace::RoundsProgress& progress, const rounds::RunView& view) {
  return RowsOf(
      view,
      [&](const std::string& address) {
        const auto name = progress.names.find(address);
        return name == progress.names.end() ? std::string() : platform::HostNameText(name->second);
      },
      [&](int hop) {
        const auto index = static_cast<std::size_t>(hop - 1);
        return index < progress.messages.size() ? progress.messages[index] : std::string();
      },
      [&](const std::string& address) -> std::optional<asinfo::AsAnswer> {
        const auto owner = progress.owners.find(address);
        if (owner == progress.owners.end()) return std::nullopt;
        return owner->second;
      });
}

std::string PathChangeLine(const rounds::PathChangeView& change) {
  return "路径变化 " + report::LocalDateTime(change.time) + " 第 " + std::to_string(change.round) + " 轮 转发 " +
         std::to_string(change.hop) + ": " + change.old_address + " -> " + change.new_address;
}

trace::RoundsReport ReportOfProgress(const trace::RoundsProgress& progress, bool withSamples) {
  trace::RoundsReport report;
  report.view = progress.rounds.View(withSamples);
  report.names.assign(progress.names.begin(), progress.names.end());
  report.owners.assign(progress.owners.begin(), progress.owners.end());
  report.messages = progress.messages;
  return report;
}

std::string ReportText(report::Format format, const report::RunDescription& run, const report::Summary& summary) {
  if (format == report::Format::Csv && summary.Rounds) return CsvTable(RowsOfReport(*summary.Rounds), !run.asZone.empty());
  return report::Write(format, run, summary);
}

}  // namespace watch
