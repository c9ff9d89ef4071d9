// The window's probe choice through the firewall lab (lab.sh --firewall K),
// run in its client namespace: "探测方式" in the list's menu, or the program's
// --protocol and --port, makes the next trace probe with UDP or TCP, which
// reach the destination past the router that drops echo requests; the choice
// stays for the next runs. A report of each kind, saved as JSON, opens again
// with the lines it showed. Leaves a picture of the window with the menu open.
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "tests/WaitLimit.h"
#include "tests/lab/LabFacts.h"
#include "ui/Trace.h"
#include "ui/WindowOptions.h"

namespace {

QStringList Lines(const TfrmTrace& window) {
  QStringList lines;
  for (int i = 0; i < window.lstLog->count(); ++i) lines << window.lstLog->item(i)->text();
  return lines;
}

void TraceTo(TfrmTrace& window, const std::string& host) {
  window.edtHops->setValue(lab::Get().routers + 2);
  window.edtPingQueries->setValue(2);
  window.edtWaitPeriod->setValue(0);
  window.edtResponseTimeout->setValue(1000);
  window.edtHost->setText(QString::fromStdString(host));
  window.btnTrace->click();
}

}  // namespace

class ProbeWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (lab::Get().firewall == 0) QSKIP("this lab has no firewall (lab.sh up NAME --firewall K)");
  }

  // Each kind in turn, chosen in the menu: echo ends in silent hops, UDP and
  // TCP reach the destination; each report reads back as it was shown.
  void eachKindFromTheMenuTracesAndItsReportOpensAgain() {
    const lab::Facts& lab = lab::Get();
    TfrmTrace window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QVERIFY(window.actProbeEcho->isChecked());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    struct Case {
      QAction* item;
      const char* header;  // after the destination's address
      const char* says;    // the destination's hop line after its address
      bool reaches;
    };
    const Case cases[] = {
        {window.actProbeEcho, "", "", false},
        {window.actProbeUdp, " (UDP 端口 33434)", "", true},
        {window.actProbeTcp, " (TCP 端口 80)", " 端口已关闭", true},
    };
    for (const Case& c : cases) {
      c.item->trigger();
      QVERIFY(c.item->isChecked());
      TraceTo(window, lab.dest);
      const QStringList lines = Lines(window);
      QVERIFY(!lines.isEmpty());
      QCOMPARE(lines[0], QString::fromStdString("正在追踪路由到 " + lab.destName + " [" + lab.dest + "]" + c.header));
      if (c.reaches) {
        QCOMPARE(lines.size(), 2 + lab.routers + 1 + 1);
        QVERIFY2(lines[2 + lab.routers].endsWith(QString::fromStdString(" " + lab.dest + c.says)),
                 qPrintable(lines[2 + lab.routers]));
      } else {
        QCOMPARE(lines.size(), 2 + lab.routers + 2 + 1);
        QVERIFY2(lines[2 + lab.firewall].endsWith(QStringLiteral("请求超时")), qPrintable(lines[2 + lab.firewall]));
      }
      const QString file = folder.filePath(QStringLiteral("report-%1.json").arg(c.item->text()));
      QVERIFY(window.SaveReport(file, report::Format::Json));
      TfrmTrace reader;
      QVERIFY(reader.OpenReport(file));
      const QStringList opened = Lines(reader);
      // The opened report's own first line, then the lines as they were.
      QCOMPARE(opened.mid(1), lines);
      QCOMPARE(reader.ShownReport()->run.probe.protocol, window.Probe().protocol);
      QCOMPARE(reader.ShownReport()->run.probe.Port(), window.Probe().Port());
    }
    // The choice stays for the window's next runs.
    QVERIFY(window.actProbeTcp->isChecked());
    QCOMPARE(window.Probe().protocol, ProbeProtocol::Tcp);
  }

  // halvoro --protocol tcp --port PORT: the first run probes the listening
  // port; the menu names it and keeps it.
  void theCommandLineChoosesTheFirstProbe() {
    const lab::Facts& lab = lab::Get();
    std::string port = std::to_string(lab.tcpOpenPort);
    char program[] = "halvoro", protocolOption[] = "--protocol", tcp[] = "tcp", portOption[] = "--port";
    char* argv[] = {program, protocolOption, tcp, portOption, port.data(), nullptr};
    const WindowOptionsResult command = ParseWindowOptions(5, argv);
    QCOMPARE(QString::fromStdString(command.error), QString());
    TfrmTrace window;
    window.SetProbe(command.options.probe);  // as the program does
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QVERIFY(window.actProbeTcp->isChecked());
    QCOMPARE(window.actProbePort->text(), QStringLiteral("端口 %1…").arg(lab.tcpOpenPort));
    TraceTo(window, lab.dest6);
    const QStringList lines = Lines(window);
    QCOMPARE(lines.size(), 2 + lab.routers + 1 + 1);
    QCOMPARE(lines[0], QString::fromStdString("正在追踪路由到 " + lab.destName + " [" + lab.dest6 + "] (TCP 端口 " + port + ")"));
    QVERIFY2(lines[2 + lab.routers].endsWith(QString::fromStdString(" " + lab.dest6 + " 端口已开放")),
             qPrintable(lines[2 + lab.routers]));

    // A picture of the window with "探测方式" open beside the list's menu.
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    window.mnuLog->popup(window.lstLog->mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(window.mnuLog, testwait::kLimitMs));
    window.mnuLog->setActiveAction(window.mnuProbe->menuAction());
    window.mnuProbe->popup(window.mnuLog->geometry().topRight());
    QVERIFY(QTest::qWaitForWindowExposed(window.mnuProbe, testwait::kLimitMs));
    QCoreApplication::processEvents();
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/window-probes.png");
    QScreen* screen = window.screen();
    const QRect area = window.frameGeometry().united(window.mnuProbe->geometry()).united(window.mnuLog->geometry());
    QVERIFY(screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file));
    qInfo("screenshot: %s", qPrintable(file));
    window.mnuProbe->close();
    window.mnuLog->close();
  }
};

int main(int argc, char** argv) {
  const std::string why = lab::Unusable();
  if (!why.empty()) {
    std::fprintf(stderr, "SKIP: %s\n", why.c_str());
    return 77;
  }
  QApplication app(argc, argv);
  ProbeWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ProbeWindowTest.moc"
