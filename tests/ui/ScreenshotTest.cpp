// A real window on an X server (Xvfb): a trace through the scripted helper
// fills the list and the chart, and a picture of the screen is saved under
// the build folder for a person to look at.
#include <QDir>
#include <QTemporaryDir>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include "tests/ui/WindowFixture.h"
#include "tests/WaitLimit.h"

using namespace uitest;

namespace {

// Eight hops with spread times; hop 4 never answers; hop 8 is the destination.
void ScriptLongRoute(fakenames::TableNameService& names) {
  names.AddForward("far.test", "far.test", "10.9.1.8");
  for (int hop = 1; hop <= 8; ++hop) {
    const std::string address = "10.9.1." + std::to_string(hop);
    const auto status = hop == 8 ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
    const auto rtt = static_cast<std::uint32_t>(hop * 4);
    names.AddReverse(address, hop == 8 ? "far.test" : "gw" + std::to_string(hop) + ".test");
    if (hop == 4) {
      fakeicmp::Outcome silent;
      silent.reply = false;
      fakeicmp::SetScript(4, {silent});
      continue;
    }
    fakeicmp::SetScript(static_cast<std::uint8_t>(hop),
                        {Answer(address.c_str(), rtt, status), Answer(address.c_str(), rtt * 2, status),
                         Answer(address.c_str(), rtt + 3, status)});
  }
  fakeicmp::SetDefault(Answer("10.9.1.8", 30, platform::IP_SUCCESS));
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void traceFillsListAndChartOnARealScreen() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    fakenames::TableNameService names;
    fakenames::ScopedNameService scoped(names);
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    ScriptLongRoute(names);

    TfrmTrace window;
    window.move(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    window.edtPingQueries->setValue(3);
    window.edtWaitPeriod->setValue(0);
    window.edtResponseTimeout->setValue(200);
    window.edtHops->setValue(12);
    window.chkResolveAddress->setChecked(true);
    QTest::mouseClick(window.chkShowGraph, Qt::LeftButton);
    window.edtHost->setFocus();
    QTest::keyClicks(window.edtHost, "far.test");
    QTest::keyClick(window.edtHost, Qt::Key_Return);

    const QStringList lines = Lines(window);
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.front(), QStringLiteral("正在追踪路由到 far.test [10.9.1.8]"));
    QCOMPARE(lines[3], QStringLiteral("  2 最小=   8 ms 最大=  16 ms 平均=  11 ms 10.9.1.2 (gw2.test)"));
    QVERIFY(lines[5].startsWith(QStringLiteral("  4 最小=   0 ms 最大=   0 ms 平均=   0 ms ")));
    QCOMPARE(lines.back(), QStringLiteral("追踪已完成。"));
    QCOMPARE(window.chtLog->PointCount(TTraceChart::Maximum), 8);

    // What is still queued (the chart scene's updates) painted now and handed
    // to the server, which serves the picture after it.
    QCoreApplication::processEvents();
    window.repaint();
    const QPixmap shot = window.screen()->grabWindow(0);
    QVERIFY(!shot.isNull());
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/window-xvfb.png");
    QVERIFY(shot.save(file));
    qInfo("screenshot: %s", qPrintable(file));
    fakeicmp::Reset();
  }

  // A hop name wider than the list: the horizontal scroll bar shows, and
  // scrolled to its far end the list shows the name's end, the last line in view.
  void longLineScrolledSideways() {
    fakenames::TableNameService names;
    fakenames::ScopedNameService scoped(names);
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    ScriptLongRoute(names);
    const std::string longName = "a-router-with-a-very-long-name.core.backbone.region-north.far-away-carrier.test";
    names.AddReverse("10.9.1.6", longName);

    TfrmTrace window;
    window.move(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    window.edtPingQueries->setValue(3);
    window.edtWaitPeriod->setValue(0);
    window.edtResponseTimeout->setValue(200);
    window.edtHops->setValue(12);
    window.chkResolveAddress->setChecked(true);
    window.edtHost->setText(QStringLiteral("far.test"));
    window.btnTrace->click();
    const QStringList lines = Lines(window);
    QCOMPARE(lines.size(), 11);
    QVERIFY(lines[7].endsWith(QString::fromStdString(" (" + longName + ")")));

    QScrollBar* bar = window.lstLog->horizontalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), testwait::kLimitMs);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(bar->value() > 0);
    const int width = QFontMetrics(window.lstLog->font()).horizontalAdvance(lines[7]);
    QVERIFY(bar->maximum() + window.lstLog->viewport()->width() >= width);

    QCoreApplication::processEvents();
    window.repaint();
    const QPixmap shot = window.screen()->grabWindow(0);
    QVERIFY(!shot.isNull());
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/window-long-line-xvfb.png");
    QVERIFY(shot.save(file));
    qInfo("screenshot: %s", qPrintable(file));
    fakeicmp::Reset();
  }

  // A run saved as JSON and opened again in a fresh window, at the default
  // and the smallest size: its header line, its lines, its chart with the
  // silent hop marked; the header whole once scrolled sideways.
  void reportOpenedAgain_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("500x433") << QSize(500, 433);
    QTest::newRow("500x320") << QSize(500, 320);
  }
  void reportOpenedAgain() {
    QFETCH(QSize, size);
    fakenames::TableNameService names;
    fakenames::ScopedNameService scoped(names);
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    ScriptLongRoute(names);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("route.json"));
    QStringList traced;
    {
      TfrmTrace first;
      first.edtPingQueries->setValue(3);
      first.edtWaitPeriod->setValue(0);
      first.edtResponseTimeout->setValue(200);
      first.edtHops->setValue(12);
      first.chkResolveAddress->setChecked(true);
      first.edtHost->setText(QStringLiteral("far.test"));
      first.btnTrace->click();
      traced = Lines(first);
      QVERIFY(first.SaveReport(path, report::Format::Json));
    }

    TfrmTrace window;
    window.move(40, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QTest::mouseClick(window.chkShowGraph, Qt::LeftButton);
    window.resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), size, testwait::kLimitMs);
    QVERIFY(window.OpenReport(path));
    const QStringList lines = Lines(window);
    QCOMPARE(lines.mid(1), traced);
    QVERIFY(lines.front().startsWith(QStringLiteral("报告 ")));
    window.chtLog->repaint();
    QCOMPARE(window.chtLog->LastLayout().silent.size(), 1);
    QCOMPARE(window.chtLog->LastLayout().silent.front().hop, 3);
    // The list opens at its head, the header line in view and whole within
    // the list, even at the smallest size.
    QCOMPARE(window.lstLog->indexAt(QPoint(2, 2)).row(), 0);
    const QRect header = window.lstLog->visualItemRect(window.lstLog->item(0));
    const int width = QFontMetrics(window.lstLog->font()).horizontalAdvance(lines.front());
    QVERIFY2(header.left() + width + 4 <= window.lstLog->viewport()->width(),
             qPrintable(QStringLiteral("%1 px in %2").arg(width).arg(window.lstLog->viewport()->width())));

    QCoreApplication::processEvents();
    window.repaint();
    const QPixmap shot = window.grab();
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file =
        QStringLiteral(HALVORO_SCREENSHOTS "/window-report-opened-%1x%2.png").arg(size.width()).arg(size.height());
    QVERIFY(shot.save(file));
    qInfo("screenshot: %s", qPrintable(file));
    fakeicmp::Reset();
  }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
