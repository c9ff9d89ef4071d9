// The window tracing the lab's destination through its real routers, run in
// the lab's client namespace (whose name service is the lab's own). Leaves a
// picture of the window in the screenshot folder.
#include <QDir>
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>

#include "tests/lab/LabFacts.h"
#include "ui/Trace.h"
#include "ui/WindowOptions.h"
#include "tests/WaitLimit.h"

namespace {

// Runs whole traces in a TfrmTrace against the network that lab::Get describes, and compares the
// window's list with lines built from those facts. Each test opens its own window, applies
// ShortLabRun, starts the trace and reads the list: two heading lines, one line for each hop up to
// the destination, and a closing line. HopPattern builds the expected hop line; it accepts digits
// or spaces in the four places of each time, because real times vary, and escapes the tail so that
// dots and brackets in addresses match literally. main runs the tests only where the lab can be
// used.
QString HopPattern(int hop, const std::string& tail) {
  return QStringLiteral("^%1 最小=[ \\d]{4} ms 最大=[ \\d]{4} ms 平均=[ \\d]{4} ms %2$")
      .arg(hop, 3)
      .arg(QRegularExpression::escape(QString::fromStdString(tail)));
}

// The settings of a short trace through the lab: two queries a hop, no pause.
void ShortLabRun(TfrmTrace& window, int timeoutMs) {
  // The destination answers at hop routers + 1, so this limit leaves two hops to spare. A trace
  // that ran on past the destination would add lines and fail the count.
  window.edtHops->setValue(lab::Get().routers + 3);
  window.edtPingQueries->setValue(2);
  window.edtWaitPeriod->setValue(0);
  window.edtResponseTimeout->setValue(timeoutMs);
}

}  // namespace

class LabWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void traceOfTheLabsDestinationListsEveryRouter() {
    const lab::Facts& lab = lab::Get();
    TfrmTrace window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    const int hops = lab.routers + 3;
    ShortLabRun(window, 1000);
    window.chkResolveAddress->setChecked(true);
    QTest::mouseClick(window.chkShowGraph, Qt::LeftButton);
    window.edtHost->setFocus();
    // The name is typed key by key and Return starts the trace, which covers the keyboard route;
    // the owners test sets the text and clicks the button instead.
    QTest::keyClicks(window.edtHost, QString::fromStdString(lab.destName));
    QTest::keyClick(window.edtHost, Qt::Key_Return);

    // Nothing waits between the Return key and this reading, so the test relies on the trace
    // having finished before the key event returns.
    QStringList lines;
    for (int i = 0; i < window.lstLog->count(); ++i) lines << window.lstLog->item(i)->text();
    const int destinationHop = lab.routers + 1;
    // With 4 routers the destination is hop 5, and the list holds 2 + 5 + 1 = 8 lines.
    QCOMPARE(lines.size(), 2 + destinationHop + 1);
    QCOMPARE(lines[0], QString::fromStdString("正在追踪路由到 " + lab.destName + " [" + lab.dest + "]"));
    QCOMPARE(lines[1], QStringLiteral("超过最大值 %1 次转发").arg(hops));
    for (int hop = 1; hop <= destinationHop; ++hop) {
      const std::string tail = lab.IsSilent(hop)
                                   ? std::string("请求超时")
                                   : lab.AnswererAt(hop) + " (" + lab.AnswererNameAt(hop) + ")";
      const QRegularExpression pattern(HopPattern(hop, tail));
      // Hop 1 stands at lines[2], after the two headings, hence the index 1 + hop.
      QVERIFY2(pattern.match(lines[1 + hop]).hasMatch(), qPrintable(lines[1 + hop]));
    }
    QCOMPARE(lines.back(), QStringLiteral("追踪已完成。"));
    // The count covers every hop up to the destination, so a silent router has to add its point
    // too.
    QCOMPARE(window.chtLog->PointCount(TTraceChart::Maximum), destinationHop);

    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/window-lab.png");
    // Lets pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    QVERIFY(window.grab().save(file));
    qInfo("screenshot: %s", qPrintable(file));
  }

  // An IPv6 literal typed into the host field traces over IPv6: no control
  // of its own, the same lines with IPv6 addresses, marks included.
  void ipv6LiteralTracesOverIpv6() {
    const lab::Facts& lab = lab::Get();
    TfrmTrace window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    const int hops = lab.routers + 3;
    ShortLabRun(window, 1000);
    window.chkResolveAddress->setChecked(true);
    window.edtHost->setFocus();
    // The literal is typed inside square brackets, yet the heading must show the address in a
    // single pair of them, after the destination's name.
    QTest::keyClicks(window.edtHost, QString::fromStdString("[" + lab.dest6 + "]"));
    QTest::keyClick(window.edtHost, Qt::Key_Return);

    QStringList lines;
    for (int i = 0; i < window.lstLog->count(); ++i) lines << window.lstLog->item(i)->text();
    const int destinationHop = lab.routers + 1;
    QCOMPARE(lines.size(), 2 + destinationHop + 1);
    QCOMPARE(lines[0], QString::fromStdString("正在追踪路由到 " + lab.destName + " [" + lab.dest6 + "]"));
    QCOMPARE(lines[1], QStringLiteral("超过最大值 %1 次转发").arg(hops));
    for (int hop = 1; hop <= destinationHop; ++hop) {
      const std::string name = lab.AnswererNameAt6(hop);
      // A router may have no IPv6 name; its line then ends with the bare address, without empty
      // parentheses.
      const std::string tail = lab.IsSilent(hop) ? std::string("请求超时")
                                                 : lab.AnswererAt6(hop) + (name.empty() ? "" : " (" + name + ")");
      const QRegularExpression pattern(HopPattern(hop, tail));
      QVERIFY2(pattern.match(lines[1 + hop]).hasMatch(), qPrintable(lines[1 + hop]));
      const std::string mark = lab.IsSilent(hop) ? std::string() : lab.AnswererAt6(hop);
      // Series5GetMarkText takes a zero-based index, so hop 1 is asked for as 0. A silent hop must
      // give an empty text.
      QCOMPARE(window.Run().Series5GetMarkText(hop - 1), mark);
    }
    QCOMPARE(lines.back(), QStringLiteral("追踪已完成。"));
    QCOMPARE(window.chtLog->PointCount(TTraceChart::Maximum), destinationHop);
  }

  // With "显示网络归属 (AS)" checked and the lab's own IP-to-AS zone and name
  // server given on the program's command line, the hop lines end as the
  // terminal program's do, and the chart's tooltip says it.
  void ownersOfTheLabsRoutersEndTheHopLines() {
    const lab::Facts& lab = lab::Get();
    // argv needs writable characters, so the values are held in local strings whose buffers must
    // outlive the parsing below.
    std::string zone = lab.asZone, server = "127.0.0.1";  // the lab's name service, in its client namespace
    char program[] = "halvoro", zoneOption[] = "--as-zone", serverOption[] = "--as-server";
    char* argv[] = {program, zoneOption, zone.data(), serverOption, server.data(), nullptr};
    // The count is 5: the program name and two options with their values. The closing nullptr is
    // not counted.
    const WindowOptionsResult command = ParseWindowOptions(5, argv);
    QCOMPARE(QString::fromStdString(command.error), QString());
    TfrmTrace window;
    window.OwnerSettings = command.options.owners;  // as the program does
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    ShortLabRun(window, 500);
    // trigger flips a checkable action, so the next line makes sure that it ended up on rather
    // than off.
    window.actShowOwners->trigger();
    QVERIFY(window.actShowOwners->isChecked());
    window.edtHost->setText(QString::fromStdString(lab.destName));
    window.btnTrace->click();

    QStringList lines;
    for (int i = 0; i < window.lstLog->count(); ++i) lines << window.lstLog->item(i)->text();
    const int destinationHop = lab.routers + 1;
    QCOMPARE(lines.size(), 2 + destinationHop + 1);
    for (int hop = 1; hop <= destinationHop; ++hop) {
      std::string tail;
      // The order of the cases matters: silence comes first, since a silent hop has no address to
      // look up, and the destination comes before the router cases, since routerAs is read only
      // for routers. Name resolving is not switched on here, so the tails carry no host names.
      if (lab.IsSilent(hop)) {
        tail = "请求超时";
      } else if (hop > lab.routers) {
        tail = lab.dest + " [AS" + std::to_string(lab.destAs.front()) + " " + lab.destAsName + "]";
      } else if (hop == lab.asTimeoutRouter || hop == lab.asMalformedRouter) {
        // For these two routers the owner lookup gets no usable answer; the line keeps the address
        // and shows a question mark in place of a number.
        tail = lab.AnswererAt(hop) + " [AS?]";
      } else {
        // Hops count from 1 and the router lists from 0: hop 3 reads element 2.
        const auto k = static_cast<std::size_t>(hop - 1);
        tail = lab.AnswererAt(hop) + " [AS" + std::to_string(lab.routerAs[k]) + " " + lab.routerAsName[k] + "]";
      }
      const QRegularExpression pattern(HopPattern(hop, tail));
      QVERIFY2(pattern.match(lines[1 + hop]).hasMatch(), qPrintable(lines[1 + hop]));
    }
    QCOMPARE(lines.back(), QStringLiteral("追踪已完成。"));
    // The tooltip's last line also gives the network prefix, which the list line leaves out. Index
    // 0 is the first router.
    QVERIFY2(window.chtLog->HopToolTip(0).endsWith(
                 QStringLiteral("\n[AS%1 %2] 10.77.1.0/24").arg(lab.routerAs[0]).arg(QString::fromStdString(lab.routerAsName[0]))),
             qPrintable(window.chtLog->HopToolTip(0)));
  }
};

// A hand-written main instead of QTEST_MAIN, so that an unusable lab is reported as a skip with
// exit status 77 before QApplication is created, which itself needs a working display platform.
int main(int argc, char** argv) {
  const std::string why = lab::Unusable();
  if (!why.empty()) {
    std::fprintf(stderr, "SKIP: %s\n", why.c_str());
    return 77;
  }
  QApplication app(argc, argv);
  LabWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LabWindowTest.moc"
