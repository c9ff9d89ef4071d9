/*
 * Keeps a per-hop table up to date inside a list that may hold other lines, and pairs the chart of
 * a run with the timeline of one hop. The table's place is known only from its header line and the
 * hops stored in order, so list lines are found by arithmetic: header, hops, then notes. Nothing
 * else may insert or remove lines above or within that block between calls, and clearing the list
 * calls for Reset.
 */
#include "ui/RoundsPane.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <algorithm>
#include <limits>

#include "report/table/Table.h"
#include "ui/HopTimeline.h"
#include "ui/RoundsChart.h"

namespace {

QString FromText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void SetLine(QListWidget& list, int row, const QString& text) {
  QListWidgetItem* item = list.item(row);
  if (item && item->text() != text) item->setText(text);
}

}  // namespace

void TRoundsRows::Reset() {
  start_ = -1;
  hops_.clear();
  notes_ = 0;
}

// Rows must come in ascending hop order, since the merge below compares hop numbers. No rows
// before a table exists adds nothing; no rows afterwards takes out the hop lines but leaves the
// header.
void TRoundsRows::Show(const std::vector<watch::Row>& rows, bool all) {
  if (rows.empty() && !Shown()) return;
  int firstSeen = 0, lastSeen = std::numeric_limits<int>::max();
  if (!all) {
    const QModelIndex top = list_->indexAt(QPoint(0, 0));
    const QModelIndex bottom = list_->indexAt(QPoint(0, list_->viewport()->height() - 1));
    firstSeen = top.isValid() ? top.row() : 0;
    // No item at the bottom edge means the lines end above it, so there is no upper bound.
    lastSeen = bottom.isValid() ? bottom.row() : std::numeric_limits<int>::max();
  }
  const std::vector<std::string> lines = watch::NarrowTableLines(rows);
  if (!Shown()) {
    start_ = list_->count();
    list_->insertItem(start_, FromText(lines.front()));
  } else {
    SetLine(*list_, start_, FromText(lines.front()));
  }
  // Both in hop order: walk them together, putting new hops in their place
  // and taking out the hops no longer reported.
  std::size_t shown = 0;
  // With hops 1, 2, 4 shown and rows 1, 3, 4 coming, 1 stays, 2 is taken out, 3 is inserted before
  // 4, and 4 stays.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int hop = rows[i].hop;
    while (shown < hops_.size() && hops_[shown] < hop) {
      // takeItem hands the item to the caller, so it has to be deleted here.
      delete list_->takeItem(start_ + 1 + static_cast<int>(shown));
      hops_.erase(hops_.begin() + static_cast<std::ptrdiff_t>(shown));
    }
    const QString text = FromText(lines[i + 1]);  // made for every row: the widths are the table's
    const int row = start_ + 1 + static_cast<int>(shown);
    if (shown < hops_.size() && hops_[shown] == hop) {
      if (row >= firstSeen && row <= lastSeen) SetLine(*list_, row, text);
    } else {
      list_->insertItem(row, text);
      hops_.insert(hops_.begin() + static_cast<std::ptrdiff_t>(shown), hop);
    }
    ++shown;
  }
  while (hops_.size() > shown) {
    delete list_->takeItem(start_ + 1 + static_cast<int>(shown));
    hops_.pop_back();
  }
}

void TRoundsRows::ShowNotes(const std::vector<std::string>& lines) {
  if (!Shown()) return;
  const int first = start_ + 1 + static_cast<int>(hops_.size());
  // Each removal moves the next note up to the same line, so the index stays put.
  for (; notes_ > 0; --notes_) delete list_->takeItem(first);
  for (const std::string& line : lines) list_->insertItem(first + notes_++, FromText(line));
}

int TRoundsRows::HopAt(int row) const {
  if (!Shown()) return 0;
  const int index = row - start_ - 1;
  return index >= 0 && static_cast<std::size_t>(index) < hops_.size() ? hops_[static_cast<std::size_t>(index)] : 0;
}

int TRoundsRows::RowOf(int hop) const {
  const auto it = std::find(hops_.begin(), hops_.end(), hop);
  return it == hops_.end() ? -1 : start_ + 1 + static_cast<int>(it - hops_.begin());
}

std::vector<watch::Row> RowsWithOutcome(const rounds::RunView& view, std::vector<watch::Row> rows) {
  // Three sent, three in flight and none received is no outcome yet; when one of them is lost, 3 >
  // 2 keeps the row. A hop absent from the view is dropped too.
  auto told = [&view](int hop) {
    for (const rounds::HopView& h : view.hops)
      if (h.hop == hop) return h.stats.received > 0 || h.stats.sent > h.stats.in_flight;
    return false;
  };
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const watch::Row& row) { return !told(row.hop); }),
             rows.end());
  return rows;
}

TRoundsPane::TRoundsPane(QWidget* parent)
    : QWidget(parent), chart_(new TRoundsChart(this)), timeline_(new THopTimeline(this)) {
  chart_->setObjectName(QStringLiteral("chtRounds"));
  timeline_->setObjectName(QStringLiteral("hopTimeline"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Equal stretch shares the width in halves while the timeline shows; hidden, it leaves all of it
  // to the chart.
  layout->addWidget(chart_, 1);
  layout->addWidget(timeline_, 1);
  timeline_->hide();
}

void TRoundsPane::SetRun(const rounds::RunView& run) { chart_->SetRun(run); }

void TRoundsPane::SetHop(const rounds::HopView* hop, const std::vector<rounds::PathChangeView>& changes) {
  if (!hop) {
    timeline_->Clear();
    timeline_->hide();
    return;
  }
  timeline_->SetHop(*hop, changes);
  timeline_->show();
}

void TRoundsPane::Clear() {
  chart_->SetRun({});
  SetHop(nullptr, {});
}

QSize TRoundsPane::sizeHint() const { return chart_->sizeHint(); }
