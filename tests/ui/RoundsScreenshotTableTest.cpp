// The window in rounds on an X server (Xvfb) as a user sees it: at its
// default and its smallest size, routes of 5, 30 and 255 hops through the
// scripted helper (one hop that never answers, one that loses every third
// request, the destination last), the run cancelled after a few rounds with
// the lossy hop's timeline shown. Then a hop whose answers come from another
// address after some rounds (the path change on its timeline and in the
// list), and a run's JSON report opened again in a fresh window, a report
// written as the terminal program writes it, and a damaged one. Each leaves
// a picture under the build folder; the checks are what the picture shows.
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <numeric>

#include "report/Report.h"
#include "report/table/RoundsText.h"
#include "tests/WaitLimit.h"
#include "tests/ui/ChartChecks.h"
#include "tests/ui/RoundsLines.h"
#include "tests/ui/ScreenChecks.h"
#include "tests/ui/TestLanguage.h"
#include "tests/ui/WindowFixture.h"
#include "ui/HopTimeline.h"
#include "ui/ListBox.h"
#include "ui/RoundsChart.h"

using namespace uitest;
using charttest::TextsFault;

namespace {

enum class Size { Default, Smallest };

// A route of `hops` hops to far.test, the destination at the last one; the
// silent hop never answers, the lossy one loses every third request.
struct Route {
  int hops = 0;
  int silent = 0;
  int lossy = 0;

  // Rounds time their requests themselves: real delays, rising along the
  // route from 2 to about 40 ms, varying from round to round.
  std::uint32_t Delay(int hop, int round) const {
    return static_cast<std::uint32_t>(2 + hop * 36 / hops + (round * 7) % (hop % 5 + 2));
  }
  static std::string Address(int hop) {
    return "10.20." + std::to_string(hop / 100) + "." + std::to_string(hop % 100 + 1);
  }
  void Script(fakenames::TableNameService& names) const {
    names.AddForward("far.test", "far.test", Address(hops));
    for (int hop = 1; hop <= hops; ++hop) {
      const std::string address = Address(hop);
      const bool last = hop == hops;
      names.AddReverse(address, last ? "far.test" : "gw" + std::to_string(hop) + ".test");
      const auto status = last ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
      std::vector<fakeicmp::Outcome> outcomes;
      for (int i = 0; i < 600; ++i) {
        if (hop == silent || (hop == lossy && i % 3 == 2))
          outcomes.push_back(fakeicmp::Failure(11010));
        else
          outcomes.push_back(Answer(address.c_str(), 0, status, Delay(hop, i)));
      }
      fakeicmp::SetScript(static_cast<std::uint8_t>(hop), outcomes);
    }
  }
};

Route RouteOf(int hops) { return Route{hops, std::max(2, hops / 3), std::max(3, 2 * hops / 3)}; }

void Rounds(TfrmTrace& window, int hops, const char* host) {
  window.edtHops->setValue(hops);
  window.edtWaitPeriod->setValue(20);
  // Room for a loaded machine: the scripted losses are the only ones.
  window.edtResponseTimeout->setValue(2000);
  window.chkResolveAddress->setChecked(true);
  window.chkRounds->setChecked(true);
  window.edtHost->setText(QString::fromLatin1(host));
}

// A window shown at `size`, the chart area open.
void ShowAt(TfrmTrace& window, Size size) {
  const QSize wanted = size == Size::Default ? window.size() : window.minimumSize();
  window.move(10, 10);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
  QTest::mouseClick(window.chkShowGraph, Qt::LeftButton);
  window.resize(wanted);
  QTRY_COMPARE_WITH_TIMEOUT(window.size(), wanted, testwait::kLimitMs);
}

// A window shown at `size`, set to run in rounds over the scripted route of
// `hops` hops to far.test.
struct RouteRun {
  WindowFixture fixture;
  Route route;
  TfrmTrace window;

  RouteRun(Size size, int hops) : route(RouteOf(hops)) {
    route.Script(fixture.Names());
    ShowAt(window, size);
    Rounds(window, hops, "far.test");
  }
};

QString SizeName(const TfrmTrace& window) { return QStringLiteral("%1x%2").arg(window.width()).arg(window.height()); }

// Drawn now, as the screen shows them.
void Repaint(TfrmTrace& window) {
  QCoreApplication::processEvents();
  window.pnlRounds->Chart()->repaint();
  window.pnlRounds->Timeline()->repaint();
}

// Row `row` of the list within its view from top to bottom (a row wider than
// the view scrolls sideways).
bool RowInView(const QListWidget& list, int row) {
  const QRect line = list.visualItemRect(list.item(row)), view = list.viewport()->rect();
  return line.isValid() && line.top() >= view.top() && line.bottom() <= view.bottom();
}

bool Inside(const QWidget& window, const QWidget& part) {
  return window.rect().contains(QRect(part.mapTo(&window, QPoint(0, 0)), part.size()));
}

// What a user reads in the rounds' pane and the list: every text whole and
// apart, both panes in the window, the header in view. Returns what is wrong.
QString PaneFault(TfrmTrace& window) {
  const TRoundsChart& chart = *window.pnlRounds->Chart();
  const THopTimeline& timeline = *window.pnlRounds->Timeline();
  if (!Inside(window, chart)) return QStringLiteral("the chart leaves the window");
  if (chart.LastLayout().size != chart.size()) return QStringLiteral("the chart is not drawn at its size");
  QString fault = TextsFault(chart.LastLayout().texts, chart.LastLayout().swatches, chart.size(), chart.font());
  if (!fault.isEmpty()) return QStringLiteral("chart: ") + fault;
  if (timeline.isVisible()) {
    if (!Inside(window, timeline)) return QStringLiteral("the timeline leaves the window");
    fault = TextsFault(timeline.LastLayout().texts, {}, timeline.size(), timeline.font());
    if (!fault.isEmpty()) return QStringLiteral("timeline: ") + fault;
  }
  return SqueezedControl(window);
}

// The table's header pinned above the list's view, its line drawn there.
QString HeaderFault(const TfrmTrace& window) {
  const TListBox& list = *window.lstLog;
  const int header = window.RowOfHop(1) - 1;
  if (list.PinnedRow() != header) return QStringLiteral("pinned line %1, header %2").arg(list.PinnedRow()).arg(header);
  const QString text = list.item(header)->text();
  const QStringList columns = InEnglish() ? QStringList{"Hop", "Address", "Loss%", "Sent", "Last", "Avg", "Best", "Wrst", "StDev", "Loss kind"}
                                           : QStringList{"转发", "地址", "丢包%", "发送", "最近", "平均", "最小", "最大", "偏差", "丢包类型"};
  for (const QString& column : columns)
    if (!text.contains(column)) return QStringLiteral("no column ") + column;
  // Every number and the loss kind whole in the view; only the addresses
  // may need the sideways scroll.
  const int numbers = list.fontMetrics().horizontalAdvance(text.left(text.indexOf(Said("地址", "Address"))));
  if (numbers > list.viewport()->width())
    return QStringLiteral("the columns before the address take %1 px of %2").arg(numbers).arg(list.viewport()->width());
  QWidget* line = list.PinnedLine();
  const QRect view = list.viewport()->geometry();
  if (!line->isVisible()) return QStringLiteral("the header is not shown");
  if (line->height() < list.LineHeight() || line->geometry().bottom() >= view.top() ||
      line->geometry().left() != view.left() || line->width() != view.width())
    return QStringLiteral("the header is not above the view");
  // Its text drawn: more than the fill and the rule.
  const QImage drawn = line->grab().toImage();
  QSet<QRgb> colours;
  for (int y = 0; y < drawn.height() - 1; ++y)
    for (int x = 0; x < drawn.width(); ++x) colours.insert(drawn.pixel(x, y));
  if (colours.size() < 3) return QStringLiteral("the header line is blank");
  return QString();
}

const TRoundsLayout::Column* ColumnOf(const TRoundsLayout& layout, int hop) {
  for (const TRoundsLayout::Column& column : layout.columns)
    if (column.hop == hop) return &column;
  return nullptr;
}

std::vector<int> OneTo(int last) {
  std::vector<int> hops(static_cast<std::size_t>(last));
  std::iota(hops.begin(), hops.end(), 1);
  return hops;
}

// The rows and the path changes after them, without the lines before the table.
QStringList TableLines(const TfrmTrace& window) { return Lines(window).mid(window.RowOfHop(1) - 1); }

// What the timeline of the selected hop shows, at the pane's size.
struct TimelineSeen {
  int hop = 0, answered = 0, lost = 0, changes = 0;
};
TimelineSeen SeenOn(const THopTimeline& timeline) {
  TimelineSeen seen{timeline.Hop(), 0, 0, static_cast<int>(timeline.LastLayout().changes.size())};
  for (const TimelineBin& bin : timeline.LastLayout().bins) {
    seen.answered += bin.answered;
    seen.lost += bin.lost;
  }
  return seen;
}

QString Describe(const TimelineSeen& seen) {
  return QStringLiteral("hop %1: %2 answered, %3 lost, %4 changes")
      .arg(seen.hop)
      .arg(seen.answered)
      .arg(seen.lost)
      .arg(seen.changes);
}

// Selects every hop's row in turn; what each timeline shows.
QStringList Timelines(TfrmTrace& window, int hops) {
  QStringList seen;
  for (int hop = 1; hop <= hops; ++hop) {
    window.lstLog->setCurrentRow(window.RowOfHop(hop));
    window.pnlRounds->Timeline()->repaint();
    seen << Describe(SeenOn(*window.pnlRounds->Timeline()));
  }
  return seen;
}

// A report of four hops as the terminal program writes one: hop 2 silent,
// hop 3 answering from another address from round 6 on.
std::string TerminalReport() {
  using namespace std::chrono;
  const rounds::TimePoint start = rounds::TimePoint(seconds(1'760'000'000));
  report::RunDescription run;
  run.host = "far.test";
  run.hops = 4;
  run.timeout = 500;
  run.wait = 1000;
  run.resolve = true;
  run.start = start;
  run.cancelled = true;
  run.rounds = trace::kRoundsUntilCancelled;
  const HandRounds hand{"far.test",
                        "10.30.0.4",
                        start,
                        10,
                        3,
                        {Answering("10.30.0.1", 2, 3, 5, 0.75), Silent("请求超时"),
                         Answering("10.30.0.33", 6, 9, 15, 0.75, "10.30.0.3", 6), Answering("10.30.0.4", 8, 12, 20, 0.75)},
                        {{start + seconds(6), 3, 6, "10.30.0.3", "10.30.0.33"}},
                        {{"10.30.0.1", "gw1.test"}, {"10.30.0.33", "gw3b.test"}, {"10.30.0.4", "far.test"}}};
  const trace::Summary summary = hand.Summary();
  return report::Write(report::Format::Json, run, report::Of(summary, {}));
}

// A dialog's labels and push buttons drawn smaller than their texts need
// (a label that wraps its lines: lower than its lines need at its width).
// Qt's own tool buttons and views are Qt's business. Returns what is wrong.
QString CutText(const QWidget& dialog) {
  for (const QWidget* control : dialog.findChildren<QWidget*>()) {
    if (!control->isVisible()) continue;
    const auto* label = qobject_cast<const QLabel*>(control);
    const auto* button = qobject_cast<const QPushButton*>(control);
    if (!label && !button) continue;
    const bool cut = label && label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                                : control->width() < control->sizeHint().width() ||
                                                      control->height() < control->sizeHint().height();
    if (cut)
      return QStringLiteral("%1 \"%2\" is %3x%4, needs %5x%6")
          .arg(control->objectName(), label ? label->text() : button->text())
          .arg(control->width())
          .arg(control->height())
          .arg(control->sizeHint().width())
          .arg(control->sizeHint().height());
  }
  return QString();
}

template <typename T>
void OnModal(QObject* context, std::function<void(T*)> act) {
  WhenTrue(context, [] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; },
           [act] { act(qobject_cast<T*>(QApplication::activeModalWidget())); });
}

}  // namespace

class RoundsScreenshotTableTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    UseLanguageOfTest();
  }

  void roundsShowTheRoute_data() {
    QTest::addColumn<Size>("size");
    QTest::addColumn<int>("hops");
    for (const Size size : {Size::Default, Size::Smallest})
      for (const int hops : {5, 30, 255})
        QTest::newRow(QByteArray(size == Size::Default ? "default, " : "smallest, ")
                          .append(QByteArray::number(hops))
                          .append(" hops")
                          .constData())
            << size << hops;
  }
  void roundsShowTheRoute() {
    QFETCH(Size, size);
    QFETCH(int, hops);
    RouteRun scripted(size, hops);
    const Route& route = scripted.route;
    TfrmTrace& window = scripted.window;
    // While the list follows the run's end, its header stays above the rows;
    // then the lossy hop is selected, and the run cancelled a few rounds on.
    QString followFault = QStringLiteral("never looked");
    // Selected once every hop has its row: a row chosen while later rows are
    // still to come may leave the view at the end, which then follows them.
    WhenTrue(&window, [&] { return SentOf(window, hops) >= 2 && HopsListed(window) == OneTo(hops); },
             [&] {
               // As the next drawing lays the list out.
               window.lstLog->doItemsLayout();
               followFault = HeaderFault(window);
               if (!RowInView(*window.lstLog, window.lstLog->count() - 1)) followFault += QStringLiteral(" the end out of view");
               window.lstLog->setCurrentRow(window.RowOfHop(route.lossy));
             });
    // ... once the lossy hop's row says whose loss it is (the router's).
    WhenTrue(&window,
             [&] {
               return SentOf(window, route.lossy) >= 6 && SentOf(window, hops) >= 6 &&
                      CellsOf(window, route.lossy).back() == Said("路由器", "router");
             },
             [&] { window.btnTrace->click(); });
    window.btnTrace->click();
    QVERIFY2(followFault.isEmpty(), qPrintable(followFault));

    Repaint(window);
    const QString picture = PictureName(QStringLiteral("rounds-%1-%2-hops").arg(SizeName(window)).arg(hops));
    QVERIFY(Save(window.grab(), picture));

    QCOMPARE(HopsListed(window), OneTo(hops));
    QVERIFY(window.Description().cancelled);
    // The silent hop's row says it timed out and lost all; the lossy hop's a share.
    const QStringList silent = CellsOf(window, route.silent), lossy = CellsOf(window, route.lossy);
    QVERIFY2(silent.value(1) == Said("请求超时", "Request timed out") && silent.value(2) == QStringLiteral("100.0"),
             qPrintable(silent.join(' ')));
    QVERIFY2(lossy.value(2).toDouble() > 20 && lossy.value(2).toDouble() < 50, qPrintable(lossy.join(' ')));

    const TRoundsLayout& chart = window.pnlRounds->Chart()->LastLayout();
    QCOMPARE(static_cast<int>(chart.columns.size()), hops);
    for (const TRoundsLayout::Column& column : chart.columns) {
      QVERIFY2(column.silent == (column.hop == route.silent), qPrintable(QString::number(column.hop)));
      const QRectF over = chart.plot.united(chart.lossBand);
      QVERIFY2(column.band.left() >= over.left() - 0.5 && column.band.right() <= over.right() + 0.5,
               qPrintable(QStringLiteral("hop %1 at %2..%3, the plot %4..%5")
                              .arg(column.hop)
                              .arg(column.band.left())
                              .arg(column.band.right())
                              .arg(over.left())
                              .arg(over.right())));
    }
    const TRoundsLayout::Column* lossyColumn = ColumnOf(chart, route.lossy);
    QVERIFY(lossyColumn);
    QVERIFY(!lossyColumn->loss.isEmpty());
    QVERIFY(chart.lossBand.contains(lossyColumn->loss.center()));
    // The row said "router" before the cancel; the rounds until the cancel
    // took effect may leave the test undecided again near its bound. The
    // chart says what the row says.
    const QString shownKind = lossy.back();
    QVERIFY2(shownKind == Said("路由器", "router") || shownKind == Said("待定", "undetermined"), qPrintable(shownKind));
    QCOMPARE(lossyColumn->kind,
             shownKind == Said("路由器", "router") ? rounds::LossKind::Router : rounds::LossKind::Undetermined);

    const THopTimeline& timeline = *window.pnlRounds->Timeline();
    QVERIFY(timeline.isVisible());
    QCOMPARE(timeline.Hop(), route.lossy);
    QVERIFY(!timeline.LastLayout().losses.isEmpty());
    QVERIFY(!timeline.LastLayout().ranges.isEmpty());
    QVERIFY(timeline.width() >= 150);
    QVERIFY(window.pnlRounds->Chart()->width() >= 150);
    const QString fault = PaneFault(window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The list followed the selection: its row in view, the header above it.
    QVERIFY(RowInView(*window.lstLog, window.RowOfHop(route.lossy)));
    const QString header = HeaderFault(window);
    QVERIFY2(header.isEmpty(), qPrintable(header));
    // How much of the table a row of the default width shows.
    const int wide = window.lstLog->visualItemRect(window.lstLog->item(window.RowOfHop(1))).width();
    qInfo("%s: a row is %d px wide, the view %d px", qPrintable(picture), wide, window.lstLog->viewport()->width());
  }

  // Hop 2 answers from 10.9.0.2 for four rounds, then from 10.9.0.12: its
  // timeline marks the change on the time axis, the list says it.
  void timelineShowsAPathChange_data() {
    QTest::addColumn<Size>("size");
    QTest::newRow("default") << Size::Default;
    QTest::newRow("smallest") << Size::Smallest;
  }
  void timelineShowsAPathChange() {
    QFETCH(Size, size);
    WindowFixture fixture;
    fixture.Names().AddReverse("10.9.0.12", "gw2b.test");
    std::vector<fakeicmp::Outcome> answers;
    for (int i = 0; i < 40; ++i)
      answers.push_back(Answer(i < 4 ? "10.9.0.2" : "10.9.0.12", 0, platform::IP_TTL_EXPIRED_TRANSIT,
                               static_cast<std::uint32_t>(i < 4 ? 4 + i % 2 : 9 + (i * 5) % 7)));
    fakeicmp::SetScript(2, answers);
    fakeicmp::SetScript(1, {Answer("10.9.0.1", 0, platform::IP_TTL_EXPIRED_TRANSIT, 2)});
    fakeicmp::SetDefault(Answer(kDestination, 0, platform::IP_SUCCESS, 12));
    TfrmTrace window;
    ShowAt(window, size);
    Rounds(window, 5, "dest.test");
    WhenTrue(&window, [&] { return window.RowOfHop(2) >= 0; }, [&] { window.lstLog->setCurrentRow(window.RowOfHop(2)); });
    int changesWhileRunning = 0;
    WhenTrue(&window, [&] { return SentOf(window, 2) >= 10 && window.pnlRounds->Timeline()->LastLayout().changes.size() > 0; },
             [&] {
               changesWhileRunning = static_cast<int>(window.pnlRounds->Timeline()->LastLayout().changes.size());
               window.btnTrace->click();
             });
    window.btnTrace->click();
    QCOMPARE(changesWhileRunning, 1);
    Repaint(window);
    QVERIFY(Save(window.grab(), PictureName(QStringLiteral("rounds-%1-path-change").arg(SizeName(window)))));

    const THopTimeline& timeline = *window.pnlRounds->Timeline();
    QCOMPARE(timeline.Hop(), 2);
    const TTimelineLayout& drawn = timeline.LastLayout();
    QCOMPARE(drawn.changes.size(), 1);
    // On the time axis, within the plot's span, after its first samples.
    const QRectF mark = drawn.changes.front();
    QVERIFY(mark.center().x() > drawn.plot.left() && mark.center().x() < drawn.plot.right());
    QVERIFY(mark.top() < drawn.plot.bottom() + 1 && mark.bottom() <= drawn.size.height());
    const QString fault = PaneFault(window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    QVERIFY(CellsOf(window, 2).value(1) == QStringLiteral("10.9.0.12"));
    const QString change = Lines(window).back();
    QVERIFY2(change.startsWith(Said("路径变化 ", "Path change ")) &&
                 change.endsWith(Said("第 5 轮 转发 2: 10.9.0.2 -> 10.9.0.12", "round 5 hop 2: 10.9.0.2 -> 10.9.0.12")),
             qPrintable(change));
    QCOMPARE(HopsListed(window), (std::vector<int>{1, 2, 3}));
  }

  // A run saved through the report's path and opened in a fresh window of
  // the same size: the same rows, chart and timelines under the report's line.
  void reportOpensAsTheRunShowedIt_data() { roundsShowTheRoute_data(); }
  void reportOpensAsTheRunShowedIt() {
    QFETCH(Size, size);
    QFETCH(int, hops);
    RouteRun scripted(size, hops);
    const Route& route = scripted.route;
    TfrmTrace& run = scripted.window;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rounds.json"));
    WhenTrue(&run, [&] { return SentOf(run, hops) >= 4 && SentOf(run, route.lossy) >= 4; }, [&] { run.btnTrace->click(); });
    run.btnTrace->click();
    QVERIFY(run.SaveReport(path, report::Format::Json));
    Repaint(run);
    const QStringList table = TableLines(run);
    // Each hop's timeline in turn; the chart beside the last one's.
    const QStringList timelines = Timelines(run, hops);
    run.pnlRounds->Chart()->repaint();
    const QList<TRoundsLayout::Column> columns = run.pnlRounds->Chart()->LastLayout().columns;
    run.hide();

    TfrmTrace opened;
    ShowAt(opened, size);
    QVERIFY(opened.OpenReport(path));
    Repaint(opened);
    QVERIFY(Save(opened.grab(), PictureName(QStringLiteral("rounds-%1-%2-hops-opened").arg(SizeName(opened)).arg(hops))));
    const QStringList lines = Lines(opened);
    QCOMPARE(lines.front(), QString::fromStdString(report::OpenedHeaderLine(opened.ShownReport()->run)));
    QVERIFY(lines.front().startsWith(Said("报告 ", "Report ")));
    // The report's line read from its start, whole as far as the list scrolls sideways.
    const QRect reportLine = opened.lstLog->visualItemRect(opened.lstLog->item(0));
    const QRect view = opened.lstLog->viewport()->rect();
    QVERIFY(reportLine.top() >= view.top() && reportLine.bottom() <= view.bottom() && reportLine.left() == view.left());
    QVERIFY(opened.lstLog->horizontalScrollBar()->maximum() >= reportLine.width() - view.width());
    qInfo("the report's line is %d px wide, the view %d px", reportLine.width(), view.width());
    QCOMPARE(TableLines(opened), table);
    QCOMPARE(HopsListed(opened), OneTo(hops));
    QCOMPARE(Timelines(opened, hops), timelines);
    opened.pnlRounds->Chart()->repaint();
    const QList<TRoundsLayout::Column>& shown = opened.pnlRounds->Chart()->LastLayout().columns;
    QCOMPARE(shown.size(), columns.size());
    for (int i = 0; i < shown.size(); ++i) {
      QCOMPARE(shown[i].hop, columns[i].hop);
      QCOMPARE(shown[i].silent, columns[i].silent);
      QCOMPARE(shown[i].kind, columns[i].kind);
      QCOMPARE(shown[i].range.toAlignedRect(), columns[i].range.toAlignedRect());
      QCOMPARE(shown[i].loss.toAlignedRect(), columns[i].loss.toAlignedRect());
    }
    const QString fault = PaneFault(opened);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString header = HeaderFault(opened);
    QVERIFY2(header.isEmpty(), qPrintable(header));
  }

  // A report written as the terminal program writes one opens with its rows,
  // chart and path change; a damaged copy shows the reason and changes nothing.
  void terminalReportOpensAndADamagedOneChangesNothing() {
    WindowFixture fixture;
    QTemporaryDir folder;
    const std::string bytes = TerminalReport();
    const QString good = folder.filePath(QStringLiteral("terminal.json")),
                  damaged = folder.filePath(QStringLiteral("damaged.json"));
    for (const auto& [path, content] : {std::pair{good, bytes}, std::pair{damaged, bytes.substr(0, bytes.size() * 2 / 3)}}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.write(content.data(), static_cast<qint64>(content.size())) == static_cast<qint64>(content.size()));
    }
    TfrmTrace window;
    ShowAt(window, Size::Default);
    QVERIFY(window.OpenReport(good));
    window.lstLog->setCurrentRow(window.RowOfHop(3));
    Repaint(window);
    QVERIFY(Save(window.grab(), PictureName(QStringLiteral("rounds-%1-terminal-report-opened").arg(SizeName(window)))));
    const QStringList lines = Lines(window);
    QVERIFY(lines.front().startsWith(Said("报告 ", "Report ")));
    QCOMPARE(HopsListed(window), (std::vector<int>{1, 2, 3, 4}));
    QVERIFY(lines[window.RowOfHop(3)].endsWith(QStringLiteral(" 10.30.0.33 (gw3b.test)")));
    QVERIFY(lines[window.RowOfHop(2)].contains(Said(" 路由器 ", " router ")));
    QVERIFY2(lines.back().endsWith(Said("第 6 轮 转发 3: 10.30.0.3 -> 10.30.0.33", "round 6 hop 3: 10.30.0.3 -> 10.30.0.33")), qPrintable(lines.back()));
    const TRoundsLayout& chart = window.pnlRounds->Chart()->LastLayout();
    QCOMPARE(chart.columns.size(), 4);
    QVERIFY(chart.columns[1].silent);
    QCOMPARE(window.pnlRounds->Timeline()->Hop(), 3);
    QCOMPARE(window.pnlRounds->Timeline()->LastLayout().changes.size(), 1);
    QCOMPARE(SeenOn(*window.pnlRounds->Timeline()).answered, 10);
    const QString fault = PaneFault(window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    const QStringList before = Lines(window);
    const QImage shownBefore = window.pnlRounds->grab().toImage();
    QString message, buttons, boxFault = QStringLiteral("never shown");
    OnModal<QMessageBox>(&window, [&](QMessageBox* box) {
      message = box->text();
      for (QAbstractButton* button : box->buttons()) buttons += button->text();
      // The box as the user sees it, its texts whole, in the window's language.
      boxFault = Save(box->grab(), PictureName(QStringLiteral("message-box-damaged-report"))) ? CutText(*box)
                                                                                              : QStringLiteral("no picture");
      box->accept();
    });
    QVERIFY(!window.OpenReport(damaged));
    QCOMPARE(message, Said("无法打开 %1\n文件已损坏或不是 JSON", "Cannot open %1\nThe file is damaged or is not JSON").arg(damaged));
    QVERIFY2(boxFault.isEmpty(), qPrintable(boxFault));
    QCOMPARE(buttons, Said("确定", "OK"));
    QCOMPARE(Lines(window), before);
    QCOMPARE(window.pnlRounds->grab().toImage(), shownBefore);
    QCOMPARE(window.pnlRounds->Timeline()->Hop(), 3);
  }

  // The dialog of "打开报告…" in the window's language, with Qt's own texts
  // in it too (qt6-translations-l10n).
  void openDialogSpeaksTheWindowsLanguage() {
    TfrmTrace window;
    window.move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QString title, fault = QStringLiteral("never shown");
    QStringList buttons;
    OnModal<QFileDialog>(&window, [&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      if (auto* box = dialog->findChild<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
      fault = Save(dialog->grab(), PictureName(QStringLiteral("open-report-dialog"))) ? CutText(*dialog)
                                                                                       : QStringLiteral("no picture");
      dialog->reject();
    });
    window.actOpenReport->trigger();
    QCOMPARE(title, Said("打开报告", "Open report"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    buttons.sort();
    QCOMPARE(buttons, InEnglish() ? QStringList({"&Open", "Cancel"}) : QStringList({"取消", "打开(&O)"}));
  }
};

QTEST_MAIN(RoundsScreenshotTableTest)
#include "RoundsScreenshotTableTest.moc"
