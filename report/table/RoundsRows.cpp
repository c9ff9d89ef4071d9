/*
 * Makes table rows from a run's view, copying each hop's figures and asking the caller's functions
 * for what the view lacks: names, messages and owners. A row's address and message exclude each
 * other, since the message is asked for only when there is no address.
 */
#include "report/table/RoundsRows.h"

namespace watch {

LossMark MarkOf(rounds::LossKind kind) {
  switch (kind) {
    case rounds::LossKind::Router:
      return LossMark::Router;
    case rounds::LossKind::Path:
      return LossMark::Path;
    case rounds::LossKind::Undetermined:
      return LossMark::Undetermined;
    case rounds::LossKind::None:
      break;
  }
  // Also reached by a value outside the enumeration, which then shows as no loss.
  return LossMark::None;
}

std::vector<Row> RowsOf(const rounds::RunView& view, const std::function<std::string(const std::string&)>& nameOf,
                        const std::function<std::string(int)>& messageOf,
                        const std::function<std::optional<asinfo::AsAnswer>(const std::string&)>& ownerOf) {
  std::vector<Row> rows;
  rows.reserve(view.hops.size());
  for (const rounds::HopView& hop : view.hops) {
    // A hop that has sent nothing yet has no row, unless it says why it
    // cannot send.
    std::string message = hop.address.empty() && messageOf ? messageOf(hop.hop) : std::string();
    if (hop.stats.sent == 0 && message.empty()) continue;
    Row& row = rows.emplace_back();
    row.hop = hop.hop;
    row.address = hop.address;
    // The function is tested before the call because calling an empty std::function throws;
    // without one the name stays empty.
    if (!hop.address.empty() && nameOf) row.name = nameOf(hop.address);
    row.message = std::move(message);
    if (!hop.address.empty() && ownerOf) row.owner = ownerOf(hop.address);
    row.loss_pct = hop.stats.loss_pct;
    row.sent = hop.stats.sent;
    row.last = hop.stats.last;
    row.avg = hop.stats.avg;
    row.best = hop.stats.best;
    row.worst = hop.stats.worst;
    row.stdev = hop.stats.stdev;
    row.jitter_avg = hop.stats.jitter_avg;
    row.loss = MarkOf(hop.loss_kind);
    row.path_loss_start = hop.path_loss_start;
  }
  return rows;
}

}  // namespace watch
