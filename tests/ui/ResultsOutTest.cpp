// What leaves the window, on the offscreen platform: the results list's
// selection and Ctrl+C, the list's and the chart's context menus with their
// items enabled as they have something to act on, the report's file dialog
// and its three types, the chart as a picture, saves that fail, and the item
// that shows who runs each hop.
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <nlohmann/json.hpp>

#include "report/Report.h"
#include "tests/fakes/TestDnsServer.h"
#include "tests/ui/WindowFixture.h"

using namespace uitest;

namespace {

// Runs `act` on the next modal widget (a dialog or a message box) of class
// T once it is shown, from the nested loop that shows it.
template <typename T>
void OnModal(QObject* context, std::function<void(T*)> act) {
  WhenTrue(context, [] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; },
           [act] { act(qobject_cast<T*>(QApplication::activeModalWidget())); });
}

// The same for the next popup menu.
void OnMenu(QObject* context, std::function<void(QMenu*)> act) {
  WhenTrue(context, [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
           [act] {
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             act(menu);
             menu->close();
           });
}

QStringList Texts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

QList<bool> Enabled(const QMenu* menu) {
  QList<bool> enabled;
  for (const QAction* action : menu->actions())
    if (!action->isSeparator()) enabled << action->isEnabled();
  return enabled;
}

QString Clipboard() { return QGuiApplication::clipboard()->text(); }

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

class ResultsOutTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;
  TfrmTrace* w_ = nullptr;
  std::unique_ptr<QTemporaryDir> folder_;  // one for each test

  TfrmTrace& W() { return *w_; }
  QString Path(const QString& name) const { return folder_->filePath(name); }
  void Trace() {
    fixture_->QuickRuns(W());
    W().edtHost->setText(QStringLiteral("dest.test"));
    W().btnTrace->click();
  }
  // Opens a context menu as the platform does for the right button or the
  // menu key, and hands it to `act` while it is shown.
  void PopUp(QWidget* target, QContextMenuEvent::Reason reason, std::function<void(QMenu*)> act) {
    bool shown = false;
    OnMenu(&W(), [&](QMenu* menu) {
      shown = true;
      act(menu);
    });
    QContextMenuEvent event(reason, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(target, &event);
    QVERIFY(shown);
  }

 private slots:
  void init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    fixture_ = std::make_unique<WindowFixture>();
    w_ = &fixture_->NewWindow();
    QGuiApplication::clipboard()->clear();
  }
  void cleanup() {
    fixture_->Drop();
    fixture_.reset();
    folder_.reset();
  }

  void keyboardSelectionIsCopiedInListOrder() {
    Trace();
    const QStringList lines = Lines(W());
    QCOMPARE(lines.size(), 6);
    TListBox* list = W().lstLog;
    list->setFocus();
    // Line 4, then Shift+Up twice: lines 2 to 4, selected from the bottom up.
    list->setCurrentRow(4);
    QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard(), lines.mid(2, 3).join('\n') + '\n');

    // Ctrl+click adds a line out of order; the copy keeps the list's order.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualItemRect(list->item(0)).center());
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard(), QStringList({lines[0], lines[2], lines[3], lines[4]}).join('\n') + '\n');

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard(), lines.join('\n') + '\n');
  }

  void enterInTheListStillStartsATrace() {
    Trace();
    W().lstLog->setFocus();
    W().lstLog->setCurrentRow(1);
    const int handles = fakeicmp::GetCounters().created;
    QTest::keyClick(W().lstLog, Qt::Key_Return);
    QVERIFY(fakeicmp::GetCounters().created > handles);
    QCOMPARE(Lines(W()).size(), 6);
  }

  void menusHoldTheirItemsEnabledAsThereIsSomethingToActOn() {
    // The owners', the paths' and the probe's items are settings: there is
    // always something to set. Opening a report needs nothing shown either.
    const QList<bool> none = {false, false, true, true, true, true, false};
    PopUp(W().lstLog->viewport(), QContextMenuEvent::Mouse, [&](QMenu* menu) {
      QCOMPARE(menu, W().mnuLog);
      QCOMPARE(Texts(menu),
               QStringList({"复制", "全部复制", "-", "显示网络归属 (AS)", "所有路径", "探测方式", "-", "打开报告…",
                            "保存报告…"}));
      QCOMPARE(Enabled(menu), none);
    });
    W().chkShowGraph->click();
    PopUp(W().chtLog, QContextMenuEvent::Mouse, [&](QMenu* menu) {
      QCOMPARE(Texts(menu), QStringList({"复制图表", "保存图表…"}));
      QCOMPARE(Enabled(menu), QList<bool>({false, false}));
    });

    Trace();
    W().lstLog->clearSelection();
    // The menu key reaches the list itself, not its viewport.
    PopUp(W().lstLog, QContextMenuEvent::Keyboard,
          [&](QMenu* menu) { QCOMPARE(Enabled(menu), QList<bool>({false, true, true, true, true, true, true})); });
    W().lstLog->item(3)->setSelected(true);
    PopUp(W().lstLog->viewport(), QContextMenuEvent::Mouse, [&](QMenu* menu) {
      QCOMPARE(Enabled(menu), QList<bool>({true, true, true, true, true, true, true}));
      menu->close();
      W().actCopy->trigger();
    });
    QCOMPARE(Clipboard(), Lines(W())[3] + '\n');
    PopUp(W().chtLog, QContextMenuEvent::Mouse,
          [&](QMenu* menu) { QCOMPARE(Enabled(menu), QList<bool>({true, true})); });
  }

  // The owners' item, off at start, changes the hop lines of the runs after
  // it for as long as it stays checked; the lab's addresses are private, so
  // the public zone is never asked about them.
  void ownersItemEndsTheHopLinesOfLaterRuns() {
    QVERIFY(W().actShowOwners->isCheckable());
    QVERIFY(!W().actShowOwners->isChecked());
    Trace();
    const QStringList plain = Lines(W());
    QCOMPARE(plain.size(), 6);

    PopUp(W().lstLog->viewport(), QContextMenuEvent::Mouse, [&](QMenu* menu) {
      menu->close();
      W().actShowOwners->trigger();
    });
    QVERIFY(W().actShowOwners->isChecked());
    for (int run = 0; run < 2; ++run) {
      Trace();
      const QStringList lines = Lines(W());
      QCOMPARE(lines.size(), plain.size());
      for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i], (i >= 2 && i <= 4) ? plain[i] + QStringLiteral(" [private]") : plain[i]);
      QVERIFY(W().chtLog->HopToolTip(0).endsWith(QStringLiteral("\n10.9.0.1\n[private]")));
    }

    W().actShowOwners->trigger();
    Trace();
    QCOMPARE(Lines(W()), plain);
    QVERIFY(W().chtLog->HopToolTip(0).endsWith(QStringLiteral("\n10.9.0.1")));
  }

  // The paths' item, off at start, sends each query of the next runs on a
  // flow of its own; a hop answered by two routers names the other in its
  // line and lists both, with their figures, in the chart's tooltip (the
  // scripted helper answers from both whatever the flow). Off: one flow.
  void allPathsItemShowsEveryRouterOfAHop() {
    QVERIFY(W().actAllPaths->isCheckable());
    QVERIFY(!W().actAllPaths->isChecked());
    fixture_->Names().AddReverse("10.9.0.22", "twin2.test");
    fakeicmp::SetScript(2, {uitest::Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT),
                            uitest::Answer("10.9.0.22", 4, platform::IP_TTL_EXPIRED_TRANSIT)});
    W().chkResolveAddress->setChecked(true);
    const auto trace = [this] {
      fixture_->QuickRuns(W());
      W().edtPingQueries->setValue(3);
      W().edtHost->setText(QStringLiteral("dest.test"));
      W().btnTrace->click();
    };
    trace();
    const std::vector<std::uint32_t> oneFlow = fakeicmp::FlowsSent(1);
    QCOMPARE(oneFlow.size(), 3u);
    QCOMPARE(std::set<std::uint32_t>(oneFlow.begin(), oneFlow.end()).size(), 1u);

    PopUp(W().lstLog->viewport(), QContextMenuEvent::Mouse, [&](QMenu* menu) {
      menu->close();
      W().actAllPaths->trigger();
    });
    QVERIFY(W().actAllPaths->isChecked());
    fakeicmp::Reset();
    uitest::ScriptRoute();
    fakeicmp::SetScript(2, {uitest::Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT),
                            uitest::Answer("10.9.0.22", 4, platform::IP_TTL_EXPIRED_TRANSIT)});
    trace();
    const std::vector<std::uint32_t> flows = fakeicmp::FlowsSent(1);
    QCOMPARE(flows.size(), 3u);
    QCOMPARE(std::set<std::uint32_t>(flows.begin(), flows.end()).size(), flows.size());
    QCOMPARE(fakeicmp::FlowsSent(2), flows);
    const QStringList lines = Lines(W());
    QCOMPARE(lines[3],
             QStringLiteral("  2 最小=   2 ms 最大=   4 ms 平均=   3 ms 10.9.0.22 (twin2.test) 另有 10.9.0.2 (gw2.test)"));
    QVERIFY(W().chtLog->HopToolTip(1).endsWith(
        QStringLiteral("\n10.9.0.2 (gw2.test) 已接收=1 最小=2 ms 最大=2 ms 平均=2 ms"
                       "\n10.9.0.22 (twin2.test) 已接收=2 最小=4 ms 最大=4 ms 平均=4 ms")));
    QVERIFY(W().chtLog->HopToolTip(0).endsWith(QStringLiteral("\n10.9.0.1 (gw1.test)")));
    const auto document = nlohmann::json::parse(report::JsonReport(W().Description(), report::Of(W().Run().LastSummary(), W().Run().Lines())));
    QCOMPARE(QString::fromStdString(document["settings"]["flows"].get<std::string>()), QStringLiteral("all"));
  }

  // A zone of the test's own: the lines, the tooltip and the saved report
  // say who runs each hop.
  void ownersFromAZoneOfItsOwn() {
    if (!fakedns::DnsServer::Unusable().empty()) QSKIP("no dnsmasq");
    fakedns::DnsServer server({
        "txt-record=1.0.9.10.origin.as.test,\"64501 | 10.9.0.0/30 | ZZ | lab | 2026-12-01\"",
        "txt-record=AS64501.as.test,\"64501 | ZZ | lab | 2026-12-01 | GW-ONE, ZZ\"",
        "txt-record=3.0.9.10.origin.as.test,\"64503 64504 | 10.9.0.3/32 | ZZ | lab |\"",
        "txt-record=AS64503.as.test,\"64503 | ZZ | lab | 2026-12-01 | \\e[31mDEST\\e[0m, ZZ\"",
    });
    W().OwnerSettings = {"as.test", server.Address(), testwait::kLimit};  // every question is answered
    W().actShowOwners->setChecked(true);
    Trace();
    const QStringList lines = Lines(W());
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[2].endsWith(QStringLiteral(" 10.9.0.1 [AS64501 GW-ONE]")), qPrintable(lines[2]));
    QVERIFY2(lines[3].endsWith(QStringLiteral(" 10.9.0.2 [AS?]")), qPrintable(lines[3]));
    QVERIFY2(lines[4].endsWith(QStringLiteral(" 10.9.0.3 [AS64503 DEST]")), qPrintable(lines[4]));
    QVERIFY(W().chtLog->HopToolTip(0).endsWith(QStringLiteral("\n10.9.0.1\n[AS64501 GW-ONE] 10.9.0.0/30")));
    QVERIFY(W().chtLog->HopToolTip(1).endsWith(QStringLiteral("\n10.9.0.2\n[AS?]")));

    const QString path = Path(QStringLiteral("route.json"));
    QVERIFY(W().SaveReport(path, report::Format::Json));
    const auto json = nlohmann::json::parse(ReadFile(path).toStdString());
    QCOMPARE(json["settings"]["as_zone"], "as.test");
    QCOMPARE(json["hops"][2]["asns"], nlohmann::json({64503, 64504}));
    QCOMPARE(json["hops"][2]["as_name"], "DEST");
    QCOMPARE(json["hops"][1]["as_status"], "unknown");
  }

  // During a run the items act on what the list and the chart show so far.
  void duringARunTheReportHoldsWhatIsShownSoFar() {
    fakeicmp::SetScript(2, {fakeicmp::Held(Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
    QStringList copied;
    bool saved = false;
    WhenTrue(&W(), [this] { return SomeRequestHeld() && W().lstLog->count() == 3; }, [&] {
      W().actCopyAll->trigger();
      copied = Clipboard().split('\n');
      saved = W().SaveReport(Path("partial.csv"), report::Format::Csv);
      fakeicmp::ReleaseHeld();
    });
    Trace();
    QVERIFY(saved);
    QCOMPARE(copied.size(), 4);  // three lines, each ended
    QVERIFY(copied[2].startsWith("  1 "));
    const QByteArray csv = ReadFile(Path("partial.csv"));
    QCOMPARE(csv.count("\r\n"), 2);  // the header and hop 1
    QVERIFY(csv.contains("\r\n1,10.9.0.1,"));
  }

  // The report's dialog offers the three types; the name's extension decides,
  // and a name without one takes the chosen type's.
  void saveReportThroughTheDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("format");
    QTest::newRow("txt by name") << "route.txt" << 1 << "route.txt" << int(report::Format::Text);
    QTest::newRow("json by name") << "route.JSON" << 0 << "route.JSON" << int(report::Format::Json);
    QTest::newRow("csv by type") << "route" << 1 << "route.csv" << int(report::Format::Csv);
    QTest::newRow("json by type, other name") << "route.log" << 2 << "route.log" << int(report::Format::Json);
  }
  void saveReportThroughTheDialog() {
    QFETCH(QString, typed);
    QFETCH(int, filter);
    QFETCH(QString, written);
    QFETCH(int, format);
    W().chkResolveAddress->setChecked(true);
    Trace();
    QStringList offered;
    OnModal<QFileDialog>(&W(), [&](QFileDialog* dialog) {
      offered = dialog->nameFilters();
      dialog->setDirectory(folder_->path());
      dialog->selectNameFilter(offered.value(filter));
      emit dialog->filterSelected(offered.value(filter));
      dialog->selectFile(typed);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its button would
    });
    W().actSaveReport->trigger();
    QCOMPARE(offered, QStringList({"文本 (*.txt)", "CSV (*.csv)", "JSON (*.json)"}));
    const report::RunDescription run = W().Description();
    QCOMPARE(ReadFile(Path(written)),
             Bytes(report::Write(static_cast<report::Format>(format), run, report::Of(W().Run().LastSummary(), W().Run().Lines()))));
    QCOMPARE(run.host, std::string("dest.test"));
    QCOMPARE(run.hops, 5);
    QVERIFY(run.resolve);
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden), QStringList({written}));
  }

  // A saved JSON report opened again (Ctrl+O and the file dialog) shows the
  // run as it was: a line with its start and settings over its lines, its
  // chart with the same points and marks, the same tooltips; it saves again
  // as it was, and the next run replaces it.
  void openedReportShowsTheRunAsItWas() {
    W().chkShowGraph->click();
    W().chkResolveAddress->setChecked(true);
    fakeicmp::SetScript(2, {fakeicmp::Failure(11010)});
    Trace();
    const QStringList lines = Lines(W());
    QVERIFY(W().SaveReport(Path("route.json"), report::Format::Json));
    QList<QList<double>> points;
    for (int s = 0; s < TTraceChart::SeriesCount; ++s) {
      points.append(QList<double>());
      for (int i = 0; i < W().chtLog->PointCount(s); ++i) points[s].append(W().chtLog->PointValue(s, i));
    }
    QStringList tips;
    for (int i = 0; i < W().chtLog->PointCount(TTraceChart::Maximum); ++i) tips << W().chtLog->HopToolTip(i);
    QVERIFY(tips[1].contains(QStringLiteral("\n应答 0/")));
    W().chtLog->repaint();
    const int silent = static_cast<int>(W().chtLog->LastLayout().silent.size());
    QCOMPARE(silent, 1);
    const report::RunDescription asked = W().Description();

    // Another run in between, so that what is shown after the open is the report's.
    fakeicmp::SetScript(2, {});
    W().edtHops->setValue(2);
    Trace();
    const QStringList between = Lines(W());
    QVERIFY(between != lines);

    OnModal<QFileDialog>(&W(), [&](QFileDialog* dialog) {
      QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
      QCOMPARE(dialog->nameFilters().value(0), QStringLiteral("JSON (*.json)"));
      dialog->setDirectory(folder_->path());
      dialog->selectFile(QStringLiteral("route.json"));
      static_cast<QDialog*>(dialog)->accept();
    });
    QTest::keyClick(&W(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(W().ShownReport());
    const QStringList shown = Lines(W());
    QCOMPARE(shown.mid(1), lines);
    QCOMPARE(shown.front(), QString::fromStdString(report::OpenedHeaderLine(asked)));
    QVERIFY(shown.front().startsWith(QStringLiteral("报告 ")));
    QVERIFY(shown.front().contains(QStringLiteral("：转发 5，查询 ")));
    for (int s = 0; s < TTraceChart::SeriesCount; ++s) {
      QCOMPARE(W().chtLog->PointCount(s), points[s].size());
      for (int i = 0; i < points[s].size(); ++i) QCOMPARE(W().chtLog->PointValue(s, i), points[s][i]);
    }
    for (int i = 0; i < tips.size(); ++i) QCOMPARE(W().chtLog->HopToolTip(i), tips[i]);
    for (int i = 0; i < tips.size(); ++i)
      QCOMPARE(W().Run().Series5GetMarkText(i), i == 1 ? std::string() : W().ShownReport()->summary.Hops[i].HopIP);
    W().chtLog->repaint();
    QCOMPARE(static_cast<int>(W().chtLog->LastLayout().silent.size()), silent);

    // Saved again, it is the same document.
    QVERIFY(W().SaveReport(Path("again.json"), report::Format::Json));
    QCOMPARE(ReadFile(Path("again.json")), ReadFile(Path("route.json")));

    // The next run shows itself.
    Trace();
    QVERIFY(!W().ShownReport());
    QCOMPARE(Lines(W()), between);
    QCOMPARE(W().chtLog->PointCount(TTraceChart::Maximum), 2);
  }

  // What cannot be opened says why in a message box and changes nothing shown.
  void unopenableReportShowsTheReasonAndLeavesEverything() {
    W().chkShowGraph->click();
    Trace();
    QVERIFY(W().SaveReport(Path("route.json"), report::Format::Json));
    const QStringList before = Lines(W());
    nlohmann::json newer = nlohmann::json::parse(ReadFile(Path("route.json")).toStdString());
    newer["version"] = 7;
    const QByteArray cut = ReadFile(Path("route.json")).left(200);
    struct Case {
      QString name;
      QByteArray bytes;  // none: the file is not there
      QString reason;
    };
    const QList<Case> cases = {
        {"route.txt", Bytes(report::Write(report::Format::Text, W().Description(),
                                          report::Of(W().Run().LastSummary(), W().Run().Lines()))),
         QStringLiteral("文件已损坏或不是 JSON")},
        {"other.json", "{\"format\": \"other\", \"version\": 1}", QStringLiteral("这不是 Halvoro 的报告")},
        {"newer.json", Bytes(newer.dump()), QStringLiteral("报告的格式版本 7 比本程序能读的版本 1 新")},
        {"cut.json", cut, QStringLiteral("文件已损坏或不是 JSON")},
        // The system's text of ENOENT, in the language the C library speaks here.
        {"missing.json", QByteArray(), QString::fromStdString(std::generic_category().message(ENOENT))},
    };
    for (const Case& c : cases) {
      if (!c.bytes.isNull()) {
        QFile file(Path(c.name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
      }
      QString message;
      OnModal<QMessageBox>(&W(), [&](QMessageBox* box) {
        message = box->text();
        box->accept();
      });
      QVERIFY(!W().OpenReport(Path(c.name)));
      QCOMPARE(message, QStringLiteral("无法打开 ") + Path(c.name) + "\n" + c.reason);
      QCOMPARE(Lines(W()), before);
      QVERIFY(!W().ShownReport());
      QCOMPARE(W().chtLog->PointCount(TTraceChart::Maximum), 3);
    }
  }

  void textReportHoldsTheHeaderAndExactlyTheListsLines() {
    Trace();
    QVERIFY(W().SaveReport(Path("route.txt"), report::Format::Text));
    const QString text = QString::fromUtf8(ReadFile(Path("route.txt")));
    QVERIFY2(text.startsWith(QStringLiteral("域名或地址: dest.test\n目标地址: 10.9.0.3\n转发次数: 5\n")), qPrintable(text));
    QCOMPARE(text.mid(text.indexOf("\n\n") + 2), Lines(W()).join('\n') + '\n');
  }

  // A save over a file that a new file in its place would betray (a hard
  // link, another owner) writes it in place, as -o does: the same file, its
  // links, its owner, the new report in it. The chart's picture the same.
  void saveOverAFileKeepsWhatItWas() {
    W().chkShowGraph->click();
    Trace();
    struct Case {
      QString name;
      bool rootOnly;
      std::function<bool(const QString&)> make;  // on the file there, holding "older"
    };
    const QList<Case> cases = {
        {"linked.txt", false,
         [this](const QString& path) { return link(QFile::encodeName(path), QFile::encodeName(Path("other"))) == 0; }},
        {"nobody.txt", true,
         [](const QString& path) { return chown(QFile::encodeName(path), 65534, 65534) == 0; }},
    };
    for (const Case& c : cases) {
      if (c.rootOnly && geteuid() != 0) continue;
      const QString path = Path(c.name);
      QFile older(path);
      QVERIFY(older.open(QIODevice::WriteOnly));
      older.write("older");
      older.close();
      QVERIFY2(c.make(path), qPrintable(c.name));
      struct stat before {};
      QCOMPARE(stat(QFile::encodeName(path), &before), 0);
      QVERIFY(W().SaveReport(path, report::Format::Text));
      struct stat after {};
      QCOMPARE(stat(QFile::encodeName(path), &after), 0);
      QVERIFY2(after.st_ino == before.st_ino, qPrintable(c.name + " was replaced by another file"));
      QCOMPARE(after.st_uid, before.st_uid);
      QCOMPARE(after.st_nlink, before.st_nlink);
      QVERIFY(ReadFile(path).startsWith(QByteArrayLiteral("域名或地址: dest.test\n")));
      if (before.st_nlink == 2) QCOMPARE(ReadFile(Path("other")), ReadFile(path));
    }
    const QString chart = Path("chart.png");
    QCOMPARE(link(QFile::encodeName(Path("linked.txt")), QFile::encodeName(chart)), 0);
    QVERIFY(W().SaveChart(chart));
    QCOMPARE(ReadFile(Path("linked.txt")), ReadFile(chart));
    QVERIFY(ReadFile(chart).startsWith(QByteArrayLiteral("\x89PNG")));
  }

  // A folder in the way of the name (or a name that is a folder) stops the
  // save for root too: a message box with the reason, nothing written, and
  // the list as it was.
  void failedSaveShowsTheReasonAndLeavesEverything() {
    Trace();
    const QStringList before = Lines(W());
    QFile blocker(Path("plain"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("a file, not a folder");
    blocker.close();
    QString message;
    // The system's texts of ENOTDIR and EISDIR ("Not a directory"), in the
    // language the C library speaks here.
    auto systemText = [](int error) { return QString::fromStdString(std::generic_category().message(error)); };
    const QList<std::pair<QString, QString>> cases = {{Path("plain/route.txt"), systemText(ENOTDIR)},
                                                      {folder_->path(), systemText(EISDIR)}};
    for (const auto& [path, reason] : cases) {
      OnModal<QMessageBox>(&W(), [&](QMessageBox* box) {
        message = box->text();
        box->accept();
      });
      QVERIFY(!W().SaveReport(path, report::Format::Text));
      QCOMPARE(message, QStringLiteral("无法保存 ") + path + "\n" + reason);
    }
    message.clear();
    OnModal<QMessageBox>(&W(), [&](QMessageBox* box) {
      message = box->text();
      box->accept();
    });
    QVERIFY(!W().SaveChart(Path("plain/chart.png")));
    QCOMPARE(message, QStringLiteral("无法保存 ") + Path("plain/chart.png") + "\n" + systemText(ENOTDIR));
    QCOMPARE(Lines(W()), before);
    QCOMPARE(ReadFile(Path("plain")), QByteArray("a file, not a folder"));
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"plain"}));
  }

  void chartGoesToTheClipboardAndToAPngOfItsSize() {
    W().chkShowGraph->click();
    Trace();
    const QSize size = W().chtLog->size();
    W().actCopyChart->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size() / copied.devicePixelRatio(), size);
    QVERIFY(W().SaveChart(Path("chart.png")));
    QImage saved;
    QVERIFY(saved.load(Path("chart.png"), "PNG"));
    QCOMPARE(saved, copied.convertToFormat(saved.format()));
  }
};

QTEST_MAIN(ResultsOutTest)
#include "ResultsOutTest.moc"
