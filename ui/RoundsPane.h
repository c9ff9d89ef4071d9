// What the window shows of a run in rounds besides its lines: the table's
// rows in the results list, updated in place, and the chart area's pane with
// the chart of every hop beside the timeline of the selected one.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "report/table/Row.h"
#include "trace/rounds/RoundsView.h"

class QListWidget;
class TRoundsChart;
class THopTimeline;

// The rounds table as lines of a list: a header line, then one line per hop
// in hop order, from the list's line where the table first came. A hop's
// line is changed only when its text changes; hops that come later are put
// in their place.
class TRoundsRows {
 public:
  void SetList(QListWidget& list) { list_ = &list; }

  // The list was cleared: the next rows start a table of their own.
  void Reset();
  bool Shown() const { return start_ >= 0; }
  // The list's line of the header (the columns' names), or -1.
  int HeaderRow() const { return start_; }
  // With `all` false only the lines in the list's view change (and the hops
  // that come): the others are brought up to date at the next Show with `all`.
  void Show(const std::vector<watch::Row>& rows, bool all = true);
  // Lines after the table (the path changes), replacing those shown before.
  void ShowNotes(const std::vector<std::string>& lines);
  // The hop of the list's line `row`, or 0 for a line that is not a hop's.
  int HopAt(int row) const;
  // The list's line of `hop`, or -1.
  int RowOf(int hop) const;

 private:
  QListWidget* list_ = nullptr;
  int start_ = -1;         // the header's line
  std::vector<int> hops_;  // the hop of each line after the header
  int notes_ = 0;
};

// The hops with a request that has ended (answered or lost): a row comes when
// its hop has something to tell.
std::vector<watch::Row> RowsWithOutcome(const rounds::RunView& view, std::vector<watch::Row> rows);

// The chart of every hop and, once a hop is chosen, its timeline to the right.
class TRoundsPane : public QWidget {
  Q_OBJECT

 public:
  explicit TRoundsPane(QWidget* parent = nullptr);

  TRoundsChart* Chart() const { return chart_; }
  THopTimeline* Timeline() const { return timeline_; }

  void SetRun(const rounds::RunView& run);
  // The timeline of `hop` with the run's path changes; none hides it.
  void SetHop(const rounds::HopView* hop, const std::vector<rounds::PathChangeView>& changes);
  void Clear();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 private:
  TRoundsChart* chart_;
  THopTimeline* timeline_;
};
