// The main window: the inputs of a trace, the trace and close buttons, the
// results list, the chart that can be shown under it and the link at the foot.
// Its controls come from Trace.ui; the trace run behind the trace button is
// TTraceRun, for which the window is the view.
#pragma once

#include <QWidget>

#include "ui/TraceChart.h"
#include "ui/TraceRun.h"
#include "ui_Trace.h"

class QAbstractEventDispatcher;

class TfrmTrace : public QWidget, public Ui::TfrmTrace, public TraceView {
  Q_OBJECT

 public:
  explicit TfrmTrace(QWidget* parent = nullptr);
  ~TfrmTrace() override;

  TTraceRun& Run() { return run_; }
  // A close request is waiting for the active run to end.
  bool CloseRequested() const { return closeRequested_; }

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

 public slots:
  void btnTraceClick();
  void btnCloseClick();
  void chkShowGraphClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ClickByMnemonic(const QKeyEvent* event);
  TTraceChart::HopDetails HopDetails(int index) const;
  // Both buttons carry the default frame, unless one of them has the focus:
  // then only that one does.
  void ShowDefaultButtons();

  TTraceRun run_;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  int clickDepth_ = 0;
  bool closeRequested_ = false;
  QMetaObject::Connection focusWatch_;
};
