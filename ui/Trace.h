// The main window: the inputs of a trace, the trace and close buttons, the
// results list, the chart that can be shown under it and the link at the foot.
// Its controls come from Trace.ui; the trace run behind the trace button is
// TTraceRun (ui/TraceButton.h), for which the window is the view. The list's and the chart's
// context menus copy and save what they show.
#pragma once

#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/RoundsPane.h"
#include "ui/TraceChart.h"
#include "report/Report.h"
#include "report/ReportReader.h"
#include "ui/TraceButton.h"
#include "ui_Trace.h"

class QAbstractEventDispatcher;
class QAction;
class QMenu;
class QTimer;

class TfrmTrace : public QWidget, public Ui::TfrmTrace, public TraceView {
  Q_OBJECT

 public:
  explicit TfrmTrace(QWidget* parent = nullptr);
  ~TfrmTrace() override;

  TTraceRun& Run() { return run_; }
  // A close request has cancelled the active run and waits for its end.
  bool CloseRequested() const { return closeRequested_; }

  // What the reports say of the latest run besides its summary: its inputs as
  // they were when it started, its start, and whether it was cancelled.
  report::RunDescription Description() const;
  // Write the report of what the list shows, or the chart as a PNG picture,
  // to a file, whole or not at all. A failure shows a message box with the
  // system's reason; nothing in the window changes either way.
  bool SaveReport(const QString& path, report::Format format);
  bool SaveChart(const QString& path);
  // Shows a JSON report saved by either program as its run showed it: a line
  // with its start and settings, its lines, its chart. A file that cannot be
  // read or is no such report shows a message box with the reason and
  // changes nothing shown. Not while a run is active.
  bool OpenReport(const QString& path);
  // The report shown, until the next run starts; none while the list shows a run.
  const report::OpenedReport* ShownReport() const { return opened_ ? &*opened_ : nullptr; }
  // Shows a report as its run showed it (a run in rounds with its rows, chart
  // and timelines), until the next run starts.
  void ShowReport(report::OpenedReport opened);

  // The chart area's pane of a run in rounds (in the splitter under the
  // list, in place of chtLog) and the hop of the selected row, or 0.
  TRoundsPane* pnlRounds = nullptr;
  int SelectedHop() const { return selectedHop_; }
  // The list shows a run in rounds (or a report of one).
  bool ShowsRounds() const { return roundsMode_; }
  // The list's line of `hop`'s row, or -1.
  int RowOfHop(int hop) const { return roundsRows_.RowOf(hop); }

  // The results list's context menu and the chart's; their items are
  // enabled as they have something to act on each time a menu is shown.
  QMenu* mnuLog = nullptr;
  QAction* actCopy = nullptr;
  QAction* actCopyAll = nullptr;
  QAction* actOpenReport = nullptr;  // Ctrl+O as well
  QAction* actSaveReport = nullptr;
  // Checked: the hop lines of the next runs end with who runs each hop. For
  // the window's life only; off at start.
  QAction* actShowOwners = nullptr;
  // Checked: the next runs send each query of a hop on a flow of its own, and
  // a hop behind a router that balances per flow shows every router that
  // answered. For the window's life only; off at start.
  QAction* actAllPaths = nullptr;
  // "探测方式": what the next runs probe with, one of three ("ICMP 回显",
  // "UDP", "TCP"), and "端口…", the port of UDP and TCP probes. For the
  // window's life only; echo at start unless the command line says otherwise.
  QMenu* mnuProbe = nullptr;
  QAction* actProbeEcho = nullptr;
  QAction* actProbeUdp = nullptr;
  QAction* actProbeTcp = nullptr;
  QAction* actProbePort = nullptr;
  QMenu* mnuChart = nullptr;
  QAction* actCopyChart = nullptr;
  QAction* actSaveChart = nullptr;

  // Where "显示网络归属 (AS)" asks: the public zone through the system's name
  // servers, unless changed before the item is first used.
  asinfo::AsLookup::Settings OwnerSettings;

  // TraceView
  std::string HostText() override;
  int Hops() override;
  int PingQueries() override;
  int ResponseTimeout() override;
  int WaitPeriod() override;
  bool ResolveAddress() override;
  std::string TraceCaption() override;
  void SetTraceCaption(const std::string& caption) override;
  void ClearLog() override;
  void AppendLog(const std::string& line) override;
  void ClearSeries(int series) override;
  void AppendPoint(int series, double value, const std::string& label) override;
  void ProcessMessages() override;
  void ProcessMessagesOrWait() override;
  void Wake() override;
  asinfo::AsLookup* NetworkOwners() override;
  bool AllPaths() override;
  ProbeKind Probe() override;
  // Checks the probe's item and keeps its port.
  void SetProbe(const ProbeKind& probe);
  bool RoundsUntilStopped() override;
  // A run in rounds as it stands, read on the window's redraw.
  virtual void ShowRounds(const trace::RoundsProgress& progress);
  void ShowRoundsEnd(const trace::RoundsReport& report) override;

 public slots:
  void btnTraceClick();
  void btnCloseClick();
  void chkShowGraphClick();
  void actCopyClick();
  void actCopyAllClick();
  void actSaveReportClick();
  void actOpenReportClick();
  void actCopyChartClick();
  void actSaveChartClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The trace button's caption says whether a run is active.
  bool RunActive() const;
  bool ClickByMnemonic(const QKeyEvent* event);
  TTraceChart::HopDetails HopDetails(int index) const;
  // The summary behind the list and the chart: the opened report's or the latest run's.
  const trace::Summary& ShownSummary() const;
  // Both buttons carry the default frame, unless one of them has the focus:
  // then only that one does.
  void ShowDefaultButtons();
  void BuildMenus();
  // Which of the two charts the chart area holds, and whether it is shown.
  void UpdateChartArea();
  // The chart the chart area holds: chtLog, or the rounds' pane.
  QWidget* ShownChart() const;
  // The list's font: the form's, or fixed-pitch for the rounds table.
  void UseRoundsFont(bool rounds);
  // A whole report of rounds (the run's end, an opened report): every row,
  // the path changes after them, the chart and the selected hop's timeline.
  void ShowRoundsReport(const trace::RoundsReport& report);
  void ShowTimelineOf(const rounds::RunView& view);
  // The table's header stays above the list's view while its rows scroll.
  void PinRoundsHeader();
  void RoundsRowChanged(int row);
  // The redraw of a run in rounds: reads its rounds and shows them.
  void RedrawRounds();
  void UpdateLogMenu();
  void UpdateProbeMenu();
  void actProbePortClick();
  void UpdateChartMenu();
  // Right button and menu key on `widget` (and on its viewport) open `menu`.
  void WatchContextMenu(QWidget* widget);
  QMenu* ContextMenuOf(QObject* watched) const;
  // A file name from the file dialog, or empty; `filter` is the index of the
  // type chosen.
  QString AskSaveFileName(const QString& title, const QStringList& filters, int* filter);
  bool WriteWhole(const QString& path, const QByteArray& bytes, const QString& title);

  TTraceRun run_;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  int clickDepth_ = 0;
  bool closeRequested_ = false;
  QMetaObject::Connection focusWatch_;
  std::chrono::system_clock::time_point start_;  // of the latest run
  QString saveFolder_;  // where the file dialog opens: the folder of the last save or open
  std::optional<report::OpenedReport> opened_;
  TRoundsRows roundsRows_;
  bool roundsMode_ = false;
  bool roundsFont_ = false;
  int selectedHop_ = 0;
  bool timelineStale_ = false;
  // The redraw of a run in rounds, when the calm parts were last drawn, and
  // the rounds' changes each part last showed.
  QTimer* roundsRedraw_ = nullptr;
  std::chrono::steady_clock::time_point chartsAt_;
  std::optional<std::uint64_t> rowsChanges_, allRowsChanges_, chartsChanges_;
  // Made when first asked for, kept (with all it learned) for the window's
  // life; goes first, since its thread wakes the window.
  std::unique_ptr<asinfo::AsLookup> owners_;
  std::uint16_t probePort_ = 0;  // 0: the protocol's default
};
