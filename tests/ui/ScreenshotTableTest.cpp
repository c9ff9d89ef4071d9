// The one-shot window on an X server (Xvfb) as a user sees it, for a table of
// cases: the window at its default and at its smallest size, routes of 5, 30
// and 255 hops through the scripted helper (spread times, one hop that never
// answers, one that answers only some of its queries, the destination last),
// the chart shown; each either straight after its run or as its JSON report
// opened again in a fresh window. Every case leaves a picture of the window
// under the build folder and checks what the picture shows: the chart's texts
// whole, inside it and apart; the silent hop marked; the lossy hop's tooltip
// with its answers; the list's last line (or an opened report's first) in
// view; no label or button squeezed below its size or out of the window. In
// the language the test is started in: Chinese, and English under C.
#include <QAbstractButton>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include "tests/ui/ChartChecks.h"
#include "tests/ui/ScreenChecks.h"
#include "tests/ui/TestLanguage.h"
#include "tests/ui/WindowFixture.h"
#include "tests/WaitLimit.h"

using namespace uitest;
using namespace charttest;

namespace {

constexpr int kQueries = 3;

enum class Size { Default, Smallest };
enum class Shown { Run, Report };

// A route of `hops` hops to far.test, the destination at the last one.
struct Route {
  int hops = 0;
  int silent = 0;  // hop number of the hop that never answers
  int lossy = 0;   // hop number of the hop that answers the first and the last query only

  static std::string Address(int hop) {
    return "10.20." + std::to_string(hop / 100) + "." + std::to_string(hop % 100 + 1);
  }
  std::string Destination() const { return Address(hops); }
  // Times spread from a few milliseconds at the first hop to 3000 at the last.
  std::uint32_t Rtt(int hop) const {
    return static_cast<std::uint32_t>(5 + (hop - 1) * 2995 / std::max(1, hops - 1));
  }
  // The line a hop that answered at least once starts with.
  QString LineStart(int hop, std::uint32_t least, std::uint32_t most, std::uint32_t average) const {
    const QString words = Said("%1 最小=%2 ms 最大=%3 ms 平均=%4 ms ", "%1 min=%2 ms max=%3 ms avg=%4 ms ");
    auto filled = [](std::uint32_t n, int width) { return QStringLiteral("%1").arg(n, width); };
    return words.arg(filled(static_cast<std::uint32_t>(hop), 3), filled(least, 4), filled(most, 4), filled(average, 4));
  }

  void Script(fakenames::TableNameService& names) const {
    names.AddForward("far.test", "far.test", Destination());
    for (int hop = 1; hop <= hops; ++hop) {
      const std::string address = Address(hop);
      const bool last = hop == hops;
      const auto status = last ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
      names.AddReverse(address, last ? "far.test" : "gw" + std::to_string(hop) + ".test");
      const std::uint32_t rtt = Rtt(hop);
      const auto ttl = static_cast<std::uint8_t>(hop);
      if (hop == silent) {
        fakeicmp::SetScript(ttl, {fakeicmp::Failure(11010)});
      } else if (hop == lossy) {
        fakeicmp::SetScript(ttl, {Answer(address.c_str(), rtt, status), fakeicmp::Failure(11010),
                                  Answer(address.c_str(), rtt + 3, status)});
      } else {
        fakeicmp::SetScript(ttl, {Answer(address.c_str(), rtt, status), Answer(address.c_str(), rtt + rtt / 2, status),
                                  Answer(address.c_str(), rtt + 3, status)});
      }
    }
  }
};

Route RouteOf(int hops) { return Route{hops, std::max(2, hops / 3), std::max(3, 2 * hops / 3)}; }

void Settle(TfrmTrace& window, int hops) {
  window.edtPingQueries->setValue(kQueries);
  window.edtWaitPeriod->setValue(0);
  window.edtResponseTimeout->setValue(200);
  window.edtHops->setValue(hops);
  window.chkResolveAddress->setChecked(true);
}

void Trace(TfrmTrace& window) {
  window.edtHost->setText(QStringLiteral("far.test"));
  window.btnTrace->click();
}

// The chart's points, series by series, with their hop labels.
QStringList Points(const TTraceChart& chart) {
  QStringList points = chart.HopLabels();
  for (int s = 0; s < TTraceChart::SeriesCount; ++s) {
    for (int i = 0; i < chart.PointCount(s); ++i) points << QString::number(chart.PointValue(s, i));
  }
  return points;
}

}  // namespace

class ScreenshotTableTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { UseLanguageOfTest(); }

  void windowShowsTheRoute_data() {
    QTest::addColumn<Size>("size");
    QTest::addColumn<int>("hops");
    QTest::addColumn<Shown>("shown");
    for (const Size size : {Size::Default, Size::Smallest}) {
      for (const int hops : {5, 30, 255}) {
        for (const Shown shown : {Shown::Run, Shown::Report}) {
          const QByteArray name = QByteArray(size == Size::Default ? "default" : "smallest") + ", " +
                                  QByteArray::number(hops) + " hops, " +
                                  (shown == Shown::Run ? "run" : "report opened");
          QTest::newRow(name.constData()) << size << hops << shown;
        }
      }
    }
  }

  void windowShowsTheRoute() {
    QFETCH(Size, size);
    QFETCH(int, hops);
    QFETCH(Shown, shown);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WindowFixture fixture;
    const Route route = RouteOf(hops);
    route.Script(fixture.Names());

    // For an opened report: the run in a window of its own, never shown.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("route.json"));
    QStringList traced, tracedPoints;
    if (shown == Shown::Report) {
      TfrmTrace first;
      Settle(first, hops);
      Trace(first);
      traced = Lines(first);
      tracedPoints = Points(*first.chtLog);
      QVERIFY(first.SaveReport(path, report::Format::Json));
    }

    TfrmTrace window;
    const QSize wanted = size == Size::Default ? window.size() : window.minimumSize();
    window.move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QTest::mouseClick(window.chkShowGraph, Qt::LeftButton);
    QVERIFY(window.chtLog->isVisible());
    window.resize(wanted);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), wanted, testwait::kLimitMs);

    QStringList lines;
    if (shown == Shown::Run) {
      Settle(window, hops);
      Trace(window);
      lines = Lines(window);
      QCOMPARE(lines.size(), hops + 3);
      QCOMPARE(lines.front(), Said("正在追踪路由到 far.test [%1]", "Tracing route to far.test [%1]")
                                  .arg(QString::fromStdString(route.Destination())));
      QCOMPARE(lines.back(), Said("追踪已完成。", "Trace complete."));
      const std::uint32_t rtt = route.Rtt(1);
      QCOMPARE(lines[2], route.LineStart(1, rtt, rtt + std::max(rtt / 2, 3u), (3 * rtt + rtt / 2 + 3) / 3) +
                             QStringLiteral("10.20.0.2 (gw1.test)"));
      const std::uint32_t lossyRtt = route.Rtt(route.lossy);
      QVERIFY(lines[route.lossy + 1].startsWith(route.LineStart(route.lossy, lossyRtt, lossyRtt + 3, lossyRtt + 1)));
      QVERIFY(lines[hops + 1].endsWith(QStringLiteral(" (far.test)")));
    } else {
      QVERIFY(window.OpenReport(path));
      lines = Lines(window);
      QVERIFY(lines.front().startsWith(Said("报告 ", "Report ")));
      QCOMPARE(lines.mid(1), traced);
      QCOMPARE(Points(*window.chtLog), tracedPoints);
    }
    QCOMPARE(window.chtLog->PointCount(TTraceChart::Maximum), hops);

    // The picture first, so that a case that fails below leaves it too.
    QCoreApplication::processEvents();
    const QString picture = PictureName(QStringLiteral("table-%1x%2-%3-hops-%4")
                                            .arg(wanted.width())
                                            .arg(wanted.height())
                                            .arg(hops)
                                            .arg(shown == Shown::Run ? "run" : "report"));
    QVERIFY(Save(window.grab(), picture));
    window.chtLog->repaint();
    const TChartLayout& layout = window.chtLog->LastLayout();
    QCOMPARE(layout.size, window.chtLog->size());
    QCOMPARE(layout.hops, hops);
    QVERIFY(QRect(QPoint(0, 0), window.size()).contains(QRect(window.chtLog->mapTo(&window, QPoint(0, 0)), layout.size)));
    const QString fault = LayoutFault(layout);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(TextsOf(layout, TChartLayout::Legend).size(), 3);

    // The silent hop, and only it, is marked as one without answers, and has no mark.
    const int silent = route.silent - 1, lossy = route.lossy - 1;
    QCOMPARE(layout.silent.size(), 1);
    QCOMPARE(layout.silent.front().hop, silent);
    QVERIFY(layout.plot.contains(layout.silent.front().band));
    for (const TChartLayout::Text& mark : TextsOf(layout, TChartLayout::Mark)) QVERIFY(mark.hop != silent);

    // What the tooltips tell of the answers; the lossy hop's as the pointer shows it.
    const QString answers = Said("\n应答 %1/%2\n", "\nAnswered %1/%2\n");
    QVERIFY(window.chtLog->HopToolTip(silent).contains(answers.arg(0).arg(kQueries)));
    QVERIFY(window.chtLog->HopToolTip(0).contains(answers.arg(kQueries).arg(kQueries)));
    const QPoint over = layout.GroupRect(lossy).center().toPoint();
    QCOMPARE(window.chtLog->HopAt(over), lossy);
    QHelpEvent help(QEvent::ToolTip, over, window.chtLog->mapToGlobal(over));
    QCoreApplication::sendEvent(window.chtLog, &help);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), testwait::kLimitMs);
    QVERIFY2(QToolTip::text().startsWith(Said("转发 %1\n", "Hop %1\n").arg(route.lossy)), qPrintable(QToolTip::text()));
    QVERIFY2(QToolTip::text().contains(answers.arg(kQueries - 1).arg(kQueries)), qPrintable(QToolTip::text()));
    // The tooltip as the screen shows it, once per size and way shown.
    if (hops == 30) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel") && top->isVisible()) QVERIFY(QTest::qWaitForWindowExposed(top, testwait::kLimitMs));
      }
      QVERIFY(Save(window.screen()->grabWindow(0), picture + QStringLiteral("-tooltip")));
    }
    QToolTip::hideText();

    // A run's list has followed it to its last line; an opened report is read from its head.
    QListWidget* list = window.lstLog;
    if (shown == Shown::Run) {
      QVERIFY(LineInView(*list, list->count() - 1));
    } else {
      QVERIFY(LineInView(*list, 0));
    }

    const QString squeezed = SqueezedControl(window);
    QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed));

  }
};

QTEST_MAIN(ScreenshotTableTest)
#include "ScreenshotTableTest.moc"
