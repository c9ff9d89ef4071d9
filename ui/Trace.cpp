#include "ui/Trace.h"

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "platform/UserText.h"
#include "report/ReportFile.h"
#include "report/ReportFileReader.h"
#include "report/table/RoundsText.h"
#include "report/table/Table.h"
#include "trace/rounds/RunRounds.h"
#include "ui/HopTimeline.h"
#include "ui/RoundsChart.h"

// The pictures live in a resource of this library, which a static library
// has to register itself.
static void InitResources() { Q_INIT_RESOURCE(halvoro); }

namespace {

QString FromText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// The types of the report's file dialog, in the order of report::Format.
const report::Format kReportFormats[] = {report::Format::Text, report::Format::Csv, report::Format::Json};

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// Shift, Ctrl, Alt and Meta; the keypad flag is not a modifier a user holds.
Qt::KeyboardModifiers HeldModifiers(const QKeyEvent* event) { return event->modifiers() & ~Qt::KeypadModifier; }

// The window's redraw of a run in rounds: it reads the run's rounds this
// often and shows the rows in view; the rows out of view, the chart and the
// timeline follow at a calmer pace.
constexpr std::chrono::milliseconds kRedrawGap{25};
constexpr std::chrono::milliseconds kChartsGap{250};

}  // namespace

TfrmTrace::TfrmTrace(QWidget* parent) : QWidget(parent), run_(*this) {
  InitResources();
  setupUi(this);
  // What the platform does once a form has been read.
  for (TQuarvelURL* label : findChildren<TQuarvelURL*>()) label->Loaded();
  chtLog->SetMarkTextSource([this](int index) { return run_.Series5GetMarkText(index); });
  chtLog->SetHopDetailsSource([this](int index) { return HopDetails(index); });
  chtLog->SetAnsweredSource([this](int index) {
    const std::vector<trace::HopReport>& hops = ShownSummary().Hops;
    return index < 0 || static_cast<std::size_t>(index) >= hops.size() ||
           hops[static_cast<std::size_t>(index)].Received > 0;
  });
  dispatcher_ = QAbstractEventDispatcher::instance(thread());
  for (QPushButton* button : {btnTrace, btnClose}) button->installEventFilter(this);
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { ShowDefaultButtons(); });
  BuildMenus();

  roundsRows_.SetList(*lstLog);
  pnlRounds = new TRoundsPane;
  pnlRounds->setObjectName(QStringLiteral("pnlRounds"));
  pnlRounds->setFocusPolicy(Qt::NoFocus);
  splLog->addWidget(pnlRounds);
  WatchContextMenu(pnlRounds);
  UpdateChartArea();
  connect(lstLog, &QListWidget::currentRowChanged, this, &TfrmTrace::RoundsRowChanged);
  // The queries are not used in rounds.
  connect(chkRounds, &QCheckBox::toggled, this, [this](bool on) { edtPingQueries->setEnabled(!on); });
  roundsRedraw_ = new QTimer(this);
  roundsRedraw_->setInterval(kRedrawGap);
  connect(roundsRedraw_, &QTimer::timeout, this, &TfrmTrace::RedrawRounds);
}

// Both menus, built here once: their items, in order, and what each does.
void TfrmTrace::BuildMenus() {
  mnuLog = new QMenu(lstLog);
  actCopy = mnuLog->addAction(tr("复制"), this, &TfrmTrace::actCopyClick);
  actCopy->setShortcut(QKeySequence::Copy);  // shown in the menu; the list itself takes the key
  actCopyAll = mnuLog->addAction(tr("全部复制"), this, &TfrmTrace::actCopyAllClick);
  mnuLog->addSeparator();
  actShowOwners = mnuLog->addAction(tr("显示网络归属 (AS)"));
  actShowOwners->setCheckable(true);
  actAllPaths = mnuLog->addAction(tr("所有路径"));
  actAllPaths->setCheckable(true);
  mnuProbe = mnuLog->addMenu(tr("探测方式"));
  auto* probes = new QActionGroup(mnuProbe);
  actProbeEcho = mnuProbe->addAction(tr("ICMP 回显"));
  actProbeUdp = mnuProbe->addAction(QStringLiteral("UDP"));
  actProbeTcp = mnuProbe->addAction(QStringLiteral("TCP"));
  for (QAction* action : {actProbeEcho, actProbeUdp, actProbeTcp}) {
    action->setCheckable(true);
    probes->addAction(action);
  }
  actProbeEcho->setChecked(true);
  mnuProbe->addSeparator();
  actProbePort = mnuProbe->addAction(tr("端口…"), this, &TfrmTrace::actProbePortClick);
  mnuLog->addSeparator();
  actOpenReport = mnuLog->addAction(tr("打开报告…"), this, &TfrmTrace::actOpenReportClick);
  actOpenReport->setShortcut(QKeySequence::Open);
  actOpenReport->setShortcutContext(Qt::WindowShortcut);
  addAction(actOpenReport);  // the key works with the menu closed
  actSaveReport = mnuLog->addAction(tr("保存报告…"), this, &TfrmTrace::actSaveReportClick);
  connect(mnuLog, &QMenu::aboutToShow, this, &TfrmTrace::UpdateLogMenu);
  connect(mnuProbe, &QMenu::aboutToShow, this, &TfrmTrace::UpdateProbeMenu);
  WatchContextMenu(lstLog);

  mnuChart = new QMenu(chtLog);
  actCopyChart = mnuChart->addAction(tr("复制图表"), this, &TfrmTrace::actCopyChartClick);
  actSaveChart = mnuChart->addAction(tr("保存图表…"), this, &TfrmTrace::actSaveChartClick);
  connect(mnuChart, &QMenu::aboutToShow, this, &TfrmTrace::UpdateChartMenu);
  WatchContextMenu(chtLog);
}

void TfrmTrace::UpdateLogMenu() {
  actCopy->setEnabled(lstLog->HasSelection());
  actCopyAll->setEnabled(lstLog->count() > 0);
  actSaveReport->setEnabled(!run_.Lines().empty() || opened_);
  actOpenReport->setEnabled(!RunActive());
}

void TfrmTrace::UpdateChartMenu() {
  const bool drawn = roundsMode_ ? !pnlRounds->Chart()->Run().hops.empty() : chtLog->PointCount(TTraceChart::Maximum) > 0;
  actCopyChart->setEnabled(drawn);
  actSaveChart->setEnabled(drawn);
}

void TfrmTrace::WatchContextMenu(QWidget* widget) {
  widget->installEventFilter(this);
  // A scroll area takes the pointer's requests on its viewport.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) area->viewport()->installEventFilter(this);
}

QMenu* TfrmTrace::ContextMenuOf(QObject* watched) const {
  for (auto [widget, menu] : {std::pair<QWidget*, QMenu*>{lstLog, mnuLog}, {chtLog, mnuChart},
                                      {pnlRounds, mnuChart}}) {
    if (watched == widget) return menu;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget); area && watched == area->viewport()) return menu;
  }
  return nullptr;
}

// The children go after this body; their focus changes must not reach it.
TfrmTrace::~TfrmTrace() { disconnect(focusWatch_); }

std::string TfrmTrace::HostText() { return edtHost->text().toStdString(); }
int TfrmTrace::Hops() { return edtHops->Value(); }
int TfrmTrace::PingQueries() { return edtPingQueries->Value(); }
int TfrmTrace::ResponseTimeout() { return edtResponseTimeout->Value(); }
int TfrmTrace::WaitPeriod() { return edtWaitPeriod->Value(); }
bool TfrmTrace::ResolveAddress() { return chkResolveAddress->isChecked(); }

std::string TfrmTrace::TraceCaption() { return btnTrace->text().toStdString(); }
void TfrmTrace::SetTraceCaption(const std::string& caption) { btnTrace->setText(FromText(caption)); }

void TfrmTrace::ClearLog() {
  lstLog->clear();
  roundsRows_.Reset();
}
void TfrmTrace::AppendLog(const std::string& line) { lstLog->addItem(FromText(line)); }

void TfrmTrace::ClearSeries(int series) { chtLog->ClearSeries(series); }
void TfrmTrace::AppendPoint(int series, double value, const std::string& label) {
  chtLog->AppendPoint(series, value, FromText(label));
}

// What the run learned of the hop behind point `index`: its points and its
// report come in the same order, one per reported hop.
TTraceChart::HopDetails TfrmTrace::HopDetails(int index) const {
  const std::vector<trace::HopReport>& hops = ShownSummary().Hops;
  if (index < 0 || static_cast<std::size_t>(index) >= hops.size()) return {};
  // The same facts as the hop line's, from the same formatter.
  const trace::HopFacts facts = trace::FactsOf(hops[static_cast<std::size_t>(index)]);
  TTraceChart::HopDetails details;
  details.Address = facts.address;
  details.Name = facts.name;
  details.Message = facts.message;
  details.Owner = facts.owner;
  details.Answers = facts.answers;
  details.Responders = facts.responders;
  return details;
}

void TfrmTrace::ProcessMessages() { QCoreApplication::processEvents(); }
void TfrmTrace::ProcessMessagesOrWait() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

void TfrmTrace::Wake() {
  if (dispatcher_)
    dispatcher_->wakeUp();
  else
    QCoreApplication::postEvent(this, new QEvent(QEvent::None));
}

bool TfrmTrace::AllPaths() { return actAllPaths->isChecked(); }

ProbeKind TfrmTrace::Probe() {
  ProbeKind probe;
  probe.protocol = actProbeTcp->isChecked()   ? ProbeProtocol::Tcp
                   : actProbeUdp->isChecked() ? ProbeProtocol::Udp
                                              : ProbeProtocol::Echo;
  probe.port = probePort_;
  return probe;
}

void TfrmTrace::SetProbe(const ProbeKind& probe) {
  switch (probe.protocol) {
    case ProbeProtocol::Echo: actProbeEcho->setChecked(true); break;
    case ProbeProtocol::Udp: actProbeUdp->setChecked(true); break;
    case ProbeProtocol::Tcp: actProbeTcp->setChecked(true); break;
  }
  probePort_ = probe.port;
  UpdateProbeMenu();
}

// The port item names the port the next UDP or TCP run goes to; echo has none.
void TfrmTrace::UpdateProbeMenu() {
  const ProbeKind probe = Probe();
  actProbePort->setEnabled(!probe.IsEcho());
  actProbePort->setText(probe.IsEcho() ? tr("端口…")
                                       : tr("端口 %1…").arg(probe.Port()));
}

void TfrmTrace::actProbePortClick() {
  const ProbeKind probe = Probe();
  bool ok = false;
  const int port = QInputDialog::getInt(this, tr("端口"), tr("目标端口 (1-65535):"),
                                        probe.Port(), 1, 65535, 1, &ok);
  if (!ok) return;
  probePort_ = static_cast<std::uint16_t>(port);
  UpdateProbeMenu();
}

bool TfrmTrace::RoundsUntilStopped() { return chkRounds->isChecked(); }

void TfrmTrace::RedrawRounds() {
  if (const std::optional<trace::RoundsProgress> progress = run_.Rounds()) ShowRounds(*progress);
}

// Each part is drawn when the run has news since it was last drawn (the
// timeline also when it shows another hop, or the pane came back).
void TfrmTrace::ShowRounds(const trace::RoundsProgress& progress) {
  const auto now = std::chrono::steady_clock::now();
  const bool paneShown = chkShowGraph->isChecked();
  const bool calmDue = now - chartsAt_ >= kChartsGap;
  const bool allRows = calmDue && allRowsChanges_ != progress.changes;
  const bool rowsDue = allRows || rowsChanges_ != progress.changes;
  const bool chartsDue = paneShown && (timelineStale_ || (calmDue && chartsChanges_ != progress.changes));
  if (!rowsDue && !chartsDue) return;
  const rounds::RunView view = progress.rounds.View(false);
  if (rowsDue) {
    rowsChanges_ = progress.changes;
    if (allRows) allRowsChanges_ = progress.changes;
    roundsRows_.Show(RowsWithOutcome(view, watch::RowsOfProgress(progress, view)), allRows);
    PinRoundsHeader();
  }
  if (chartsDue) {
    chartsChanges_ = progress.changes;
    timelineStale_ = false;
    pnlRounds->SetRun(view);
    if (selectedHop_ >= 1 && selectedHop_ <= progress.rounds.LastHop()) {
      const rounds::HopView hop = progress.rounds.HopOf(selectedHop_);
      pnlRounds->SetHop(&hop, view.events);
    } else {
      pnlRounds->SetHop(nullptr, {});
    }
  }
  if (allRows || chartsDue) chartsAt_ = now;
}

void TfrmTrace::ShowRoundsEnd(const trace::RoundsReport& report) {
  roundsRedraw_->stop();
  ShowRoundsReport(report);
}

void TfrmTrace::ShowRoundsReport(const trace::RoundsReport& report) {
  roundsRows_.Show(watch::RowsOfReport(report));
  std::vector<std::string> notes;
  for (const auto& change : report.view.events) notes.push_back(watch::PathChangeLine(change));
  roundsRows_.ShowNotes(notes);
  PinRoundsHeader();
  pnlRounds->SetRun(report.view);
  ShowTimelineOf(report.view);
}

void TfrmTrace::PinRoundsHeader() {
  if (roundsRows_.Shown() && lstLog->PinnedRow() != roundsRows_.HeaderRow()) lstLog->PinRow(roundsRows_.HeaderRow());
}

void TfrmTrace::ShowTimelineOf(const rounds::RunView& view) {
  for (const rounds::HopView& hop : view.hops) {
    if (hop.hop == selectedHop_) {
      pnlRounds->SetHop(&hop, view.events);
      return;
    }
  }
  pnlRounds->SetHop(nullptr, {});
}

void TfrmTrace::RoundsRowChanged(int row) {
  if (!roundsMode_) return;
  const int hop = roundsRows_.HopAt(row);
  if (hop == selectedHop_) return;
  selectedHop_ = hop;
  if (hop == 0) {
    pnlRounds->SetHop(nullptr, {});
    return;
  }
  if (RunActive()) {
    // The next redraw shows its timeline, and follows it from then.
    timelineStale_ = true;
    return;
  }
  const trace::Summary& summary = ShownSummary();
  if (summary.Rounds) ShowTimelineOf(summary.Rounds->view);
}

void TfrmTrace::UseRoundsFont(bool rounds) {
  if (rounds == roundsFont_) return;
  roundsFont_ = rounds;
  if (rounds) {
    // The table lines up Chinese cells as two columns: a fixed-pitch font
    // whose Chinese is twice as wide as its Latin first (the mono faces of
    // the CJK fonts the package can depend on), the system's next.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setFamilies({QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("WenQuanYi Zen Hei Mono"),
                       QStringLiteral("Noto Sans Mono CJK SC"), fixed.family()});
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    fixed.setPointSizeF(font().pointSizeF());
    lstLog->setFont(fixed);
  } else {
    lstLog->setFont(QFont());
  }
}

void TfrmTrace::UpdateChartArea() {
  const bool show = chkShowGraph->isChecked();
  const std::pair<QWidget*, bool> panes[] = {{chtLog, show && !roundsMode_}, {pnlRounds, show && roundsMode_}};
  for (auto [pane, visible] : panes) {
    pane->setVisible(visible);
    if (QSplitterHandle* handle = splLog->handle(splLog->indexOf(pane))) handle->setVisible(visible);
  }
}

asinfo::AsLookup* TfrmTrace::NetworkOwners() {
  if (!actShowOwners->isChecked()) return nullptr;
  if (!owners_) owners_ = std::make_unique<asinfo::AsLookup>(OwnerSettings);
  return owners_.get();
}

void TfrmTrace::btnTraceClick() {
  // A press that starts a run (not one that cancels it): what it was asked.
  // The list and the chart show this run from now on, no opened report.
  if (!RunActive()) {
    start_ = std::chrono::system_clock::now();
    opened_.reset();
    roundsMode_ = chkRounds->isChecked();
    selectedHop_ = 0;
    timelineStale_ = false;
    chartsAt_ = {};
    rowsChanges_.reset();
    allRowsChanges_.reset();
    chartsChanges_.reset();
    pnlRounds->Clear();
    UseRoundsFont(roundsMode_);
    UpdateChartArea();
  }
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(clickDepth_);
  // A run in rounds is read and drawn on the window's redraw; a one-shot run
  // shows what it is told.
  const bool redraw = !RunActive() && chkRounds->isChecked();
  if (redraw) roundsRedraw_->start();
  try {
    run_.btnTraceClick();
  } catch (...) {
    if (redraw) roundsRedraw_->stop();
    throw;
  }
  if (redraw) roundsRedraw_->stop();
  if (clickDepth_ == 1 && closeRequested_) {
    closeRequested_ = false;
    // Back at the message loop's level: the remembered request goes ahead.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

bool TfrmTrace::RunActive() const { return btnTrace->text() == FromText(TTraceRun::Caption(TTraceRun::CaptionCancel)); }

void TfrmTrace::btnCloseClick() { close(); }

void TfrmTrace::chkShowGraphClick() {
  UpdateChartArea();
  // A run in rounds draws the pane now shown at its next redraw.
  if (roundsMode_ && RunActive() && chkShowGraph->isChecked()) timelineStale_ = true;
}

void TfrmTrace::closeEvent(QCloseEvent* event) {
  // A request that comes while a trace is being handled cancels it, as the
  // trace button would, and the window closes once the run has ended.
  if (clickDepth_ > 0) {
    closeRequested_ = true;
    run_.RequestStop();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

bool TfrmTrace::ClickByMnemonic(const QKeyEvent* event) {
  for (QPushButton* button : {btnTrace, btnClose}) {
    if (QKeySequence::mnemonic(button->text()) == QKeySequence(Qt::ALT | event->key())) {
      button->animateClick();
      return true;
    }
  }
  return false;
}

void TfrmTrace::ShowDefaultButtons() {
  const QWidget* focused = focusWidget();
  const bool onButton = focused == btnTrace || focused == btnClose;
  btnTrace->setDefault(!onButton || focused == btnTrace);
  btnClose->setDefault(!onButton || focused == btnClose);
}

report::RunDescription TfrmTrace::Description() const {
  if (opened_) return opened_->run;
  // The settings the run started with; a cancel is left set until the next run starts.
  return report::DescriptionOf(run_.LastSettings(), start_, run_.StopRequested);
}

void TfrmTrace::actCopyClick() {
  if (lstLog->HasSelection()) TListBox::CopyLines(lstLog->SelectedLines());
}

void TfrmTrace::actCopyAllClick() { TListBox::CopyLines(lstLog->AllLines()); }

void TfrmTrace::actSaveReportClick() {
  const QStringList filters = {tr("文本 (*.txt)"), QStringLiteral("CSV (*.csv)"),
                               QStringLiteral("JSON (*.json)")};
  int filter = 0;
  const QString path = AskSaveFileName(tr("保存报告"), filters, &filter);
  if (path.isEmpty()) return;
  // The name's own extension decides; without one the chosen type does.
  const report::Format format =
      report::FormatOfFileName(path.toStdString()).value_or(kReportFormats[filter]);
  SaveReport(path, format);
}

void TfrmTrace::actCopyChartClick() { QGuiApplication::clipboard()->setImage(ShownChart()->grab().toImage()); }

QWidget* TfrmTrace::ShownChart() const { return roundsMode_ ? static_cast<QWidget*>(pnlRounds) : chtLog; }

void TfrmTrace::actSaveChartClick() {
  int filter = 0;
  const QString path = AskSaveFileName(tr("保存图表"), {tr("PNG 图像 (*.png)")}, &filter);
  if (!path.isEmpty()) SaveChart(path);
}

bool TfrmTrace::SaveReport(const QString& path, report::Format format) {
  const report::Summary summary = opened_ ? opened_->summary : report::Of(run_.LastSummary(), run_.ReportLines());
  return WriteWhole(path, Bytes(watch::ReportText(format, Description(), summary)), tr("保存报告"));
}

const trace::Summary& TfrmTrace::ShownSummary() const {
  if (opened_) return opened_->summary;
  return run_.LastSummary();
}

void TfrmTrace::actOpenReportClick() {
  if (RunActive()) return;
  QFileDialog dialog(this, tr("打开报告"), saveFolder_.isEmpty() ? QDir::homePath() : saveFolder_);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("JSON (*.json)"), tr("所有文件 (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().constFirst();
  saveFolder_ = QFileInfo(path).absolutePath();
  OpenReport(path);
}

bool TfrmTrace::OpenReport(const QString& path) {
  if (RunActive()) return false;
  // Only a regular file, read without waiting and only as far as a report goes.
  report::ReadResult read = report::ReadJsonReportFile(QFile::encodeName(path).toStdString());
  if (!read.report) {
    QMessageBox::warning(this, tr("打开报告"), tr("无法打开 %1\n%2").arg(QDir::toNativeSeparators(path), FromText(read.error)));
    return false;
  }
  ShowReport(std::move(*read.report));
  return true;
}

// The report as its run showed it: the list's lines under a line with its
// start and settings, the chart's points and marks, the tooltips' facts.
void TfrmTrace::ShowReport(report::OpenedReport opened) {
  opened_ = std::move(opened);
  const report::RunDescription& run = opened_->run;
  const report::Summary& summary = opened_->summary;
  ClearLog();
  roundsMode_ = summary.Rounds.has_value();
  selectedHop_ = 0;
  pnlRounds->Clear();
  UseRoundsFont(roundsMode_);
  UpdateChartArea();
  AppendLog(report::OpenedHeaderLine(run));
  if (summary.Rounds)
    ShowRoundsReport(*summary.Rounds);
  else
    for (const std::string& line : summary.Lines) AppendLog(line);
  // Read from its head, the line that says what it is first: laid out now,
  // so that the list's following of its end does not take the view back.
  lstLog->doItemsLayout();
  lstLog->scrollToTop();
  run_.HopAddresses.assign(static_cast<std::size_t>(std::max(run.hops, 0)), std::string());
  for (int s = 0; s < TTraceChart::SeriesCount; ++s) chtLog->ClearSeries(s);
  for (const trace::HopReport& hop : summary.Hops) {
    const auto index = static_cast<std::size_t>(hop.Hop - 1);
    if (hop.Received > 0 && index < run_.HopAddresses.size()) run_.HopAddresses[index] = hop.HopIP;
    const QString label = QString::number(hop.Hop);
    chtLog->AppendPoint(TTraceChart::Minimum, static_cast<double>(hop.MinTime), label);
    chtLog->AppendPoint(TTraceChart::Maximum, static_cast<double>(hop.MaxTime), label);
    chtLog->AppendPoint(TTraceChart::Average, static_cast<double>(hop.AvgTime), label);
  }
}

bool TfrmTrace::SaveChart(const QString& path) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ShownChart()->grab().toImage().save(&buffer, "PNG");
  return WriteWhole(path, png, tr("保存图表"));
}

QString TfrmTrace::AskSaveFileName(const QString& title, const QStringList& filters, int* filter) {
  QFileDialog dialog(this, title, saveFolder_.isEmpty() ? QDir::homePath() : saveFolder_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(filters);
  // A name typed without an extension takes the chosen type's.
  auto suffixOf = [](const QString& nameFilter) {
    const qsizetype star = nameFilter.indexOf(QLatin1String("(*."));
    return star < 0 ? QString() : nameFilter.mid(star + 3).chopped(1);
  };
  dialog.setDefaultSuffix(suffixOf(filters.value(0)));
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&dialog, suffixOf](const QString& chosen) { dialog.setDefaultSuffix(suffixOf(chosen)); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  *filter = std::max<int>(0, static_cast<int>(filters.indexOf(dialog.selectedNameFilter())));
  const QString path = dialog.selectedFiles().constFirst();
  saveFolder_ = QFileInfo(path).absolutePath();
  return path;
}

// Through the terminal's -o writer: whole or not at all, and a file that a new
// one in its place would betray (another owner, hard links, ACLs) is written
// in place and keeps all that.
bool TfrmTrace::WriteWhole(const QString& path, const QByteArray& bytes, const QString& title) {
  const std::string why = report::WriteReportFile(QFile::encodeName(path).toStdString(),
                                                  std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (why.empty()) return true;
  QMessageBox::warning(this, title, tr("无法保存 %1\n%2").arg(QDir::toNativeSeparators(path), QString::fromStdString(why)));
  return false;
}

bool TfrmTrace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    if (QMenu* menu = ContextMenuOf(watched)) {
      menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
  }
  // Enter held with Shift, Ctrl or Alt clicks no button, not even the focused one.
  if (event->type() == QEvent::KeyPress && (watched == btnTrace || watched == btnClose)) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (IsEnter(key) && HeldModifiers(key) != Qt::NoModifier) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmTrace::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = HeldModifiers(event);
  if (IsEnter(event) && modifiers == Qt::NoModifier) {
    // A focused button takes Enter itself; from anywhere else it is the trace button's.
    btnTrace->click();
    event->accept();
    return;
  }
  // Esc cancels a run as the trace button does then; at other times it does nothing.
  if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && RunActive()) {
    btnTrace->click();
    event->accept();
    return;
  }
  // On a control that takes no typed characters the letter alone does what Alt does.
  if (modifiers == Qt::NoModifier && qobject_cast<QAbstractButton*>(focusWidget()) && ClickByMnemonic(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
