// The window in rounds until stopped: the check box, the rows updated in
// place as the rounds come, hops listed in hop order whatever order they
// answer in, the cancel, the timeline of the selected hop, a summary with
// rounds shown as a report, and a picture of it all on an X server.
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

#include "report/table/RoundsText.h"
#include "report/table/Table.h"
#include "tests/WaitLimit.h"
#include "tests/ui/RoundsLines.h"
#include "tests/ui/WindowFixture.h"
#include "ui/HopTimeline.h"
#include "ui/RoundsChart.h"

using namespace uitest;

namespace {

const rounds::HopView* ChartHop(const TfrmTrace& window, int hop) {
  for (const rounds::HopView& h : window.pnlRounds->Chart()->Run().hops)
    if (h.hop == hop) return &h;
  return nullptr;
}

void QuickRounds(TfrmTrace& w, int hops = 5) {
  w.edtHops->setValue(hops);
  w.edtWaitPeriod->setValue(30);
  w.edtResponseTimeout->setValue(500);
  w.edtHost->setText(QStringLiteral("dest.test"));
  w.chkRounds->setChecked(true);
}

// A run of three hops in rounds, as a report of one: hop 2 silent, hop 3
// the destination, one path change at hop 1.
report::OpenedReport RoundsReport() {
  using namespace std::chrono;
  const rounds::TimePoint start = rounds::TimePoint(seconds(1'700'000'000));
  report::OpenedReport opened;
  opened.run.host = "dest.test";
  opened.run.hops = 5;
  opened.run.rounds = trace::kRoundsUntilCancelled;
  opened.run.timeout = 500;
  opened.run.wait = 1000;
  opened.run.cancelled = true;
  const HandRounds hand{"dest.test",
                        kDestination,
                        start,
                        20,
                        4,
                        {Answering("10.9.0.1", 1, 2, 4, 0.5), Silent("请求超时。"), Answering(kDestination, 3, 6, 12, 0.5)},
                        {{start + seconds(10), 1, 10, "10.9.0.7", "10.9.0.1"}},
                        {{"10.9.0.1", "gw1.test"}, {kDestination, "dest.test"}}};
  static_cast<trace::Summary&>(opened.summary) = hand.Summary();
  return opened;
}

QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

class RoundsWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;
  TfrmTrace* window_ = nullptr;
  TfrmTrace& W() { return *window_; }

 private slots:
  void init() {
    fixture_ = std::make_unique<WindowFixture>();
    window_ = &fixture_->NewWindow();
  }
  void cleanup() {
    fixture_.reset();
    window_ = nullptr;
  }

  // Off, the run is the one-shot one and the queries field is in use; on,
  // rounds until cancelled and the queries field disabled.
  void checkBoxChoosesTheRun_data() {
    QTest::addColumn<bool>("rounds");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
  }
  void checkBoxChoosesTheRun() {
    QFETCH(bool, rounds);
    QCOMPARE(W().chkRounds->text(), QStringLiteral("连续追踪"));
    QVERIFY(!W().chkRounds->isChecked());
    fixture_->QuickRuns(W());
    QuickRounds(W());
    W().chkRounds->setChecked(rounds);
    QCOMPARE(W().edtPingQueries->isEnabled(), !rounds);
    QString caption;
    WhenTrue(&W(), [&] { return !rounds || SentOf(W(), 3) >= 2; },
             [&] {
               caption = W().btnTrace->text();
               if (rounds) W().btnTrace->click();
             });
    W().btnTrace->click();
    QCOMPARE(W().Run().LastSettings().rounds, rounds ? trace::kRoundsUntilCancelled : 0);
    QCOMPARE(W().ShowsRounds(), rounds);
    if (rounds) {
      QCOMPARE(caption, QStringLiteral("取消"));
      QCOMPARE(W().Run().LastSettings().wait, 30);
      QCOMPARE(W().Run().LastSettings().timeout, 500);
    } else {
      // The one-shot report, line for line.
      QCOMPARE(Lines(W()), (QStringList{"正在追踪路由到 dest.test [10.9.0.3]", "超过最大值 5 次转发",
                                        "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1",
                                        "  2 最小=   2 ms 最大=   2 ms 平均=   2 ms 10.9.0.2",
                                        "  3 最小=   3 ms 最大=   3 ms 平均=   3 ms 10.9.0.3", "追踪已完成。"}));
    }
  }

  // Hop 3 answers first and hop 1 last: rows come as their hops tell, always
  // listed in hop order; each hop keeps its line while its figures change.
  void rowsComeInHopOrderAndChangeInPlace() {
    QuickRounds(W());
    std::vector<std::vector<int>> seen;
    auto connection = connect(W().lstLog->model(), &QAbstractItemModel::rowsInserted, &W(),
                              [&] { seen.push_back(HopsListed(W())); });
    QListWidgetItem* firstRow = nullptr;
    QString firstText;
    long long firstSent = 0;
    WhenTrue(&W(), [&] { return SentOf(W(), 1) >= 1; },
             [&] {
               firstRow = W().lstLog->item(W().RowOfHop(1));
               firstText = firstRow->text();
               firstSent = SentOf(W(), 1);
             });
    WhenTrue(&W(), [&] { return firstRow && SentOf(W(), 1) >= firstSent + 3; }, [&] { W().btnTrace->click(); });
    W().btnTrace->click();
    disconnect(connection);

    for (const std::vector<int>& hops : seen) QVERIFY(std::is_sorted(hops.begin(), hops.end()));
    const auto firstRows = std::find_if(seen.begin(), seen.end(), [](const auto& hops) { return !hops.empty(); });
    QVERIFY(firstRows != seen.end());
    const std::vector<int>& first = *firstRows;
    QVERIFY2(std::find(first.begin(), first.end(), 1) == first.end(), "hop 1 answers last, its row comes last");
    QCOMPARE(HopsListed(W()), (std::vector<int>{1, 2, 3}));
    QVERIFY(firstRow);
    QCOMPARE(W().lstLog->item(W().RowOfHop(1)), firstRow);
    QVERIFY(firstRow->text() != firstText);
    QVERIFY(firstRow->text().startsWith(QStringLiteral("  1 ")));
    QCOMPARE(CellsOf(W(), 1).value(1), QStringLiteral("10.9.0.1"));
    // The table's header in the terminal table's words, above the rows.
    const QString header = W().lstLog->item(W().RowOfHop(1) - 1)->text();
    for (const char* column : {"转发", "地址", "丢包%", "发送", "最近", "平均", "最小", "最大", "偏差", "丢包类型"})
      QVERIFY2(header.contains(QString::fromUtf8(column)), column);
  }

  // A press of the button, Esc or a close request ends the run; the rows stay as they were,
  // and the report has the table.
  void cancelLeavesRowsAndSavesTheRoundsReport_data() {
    QTest::addColumn<int>("how");  // 0 the button, 1 Esc, 2 a close request
    QTest::newRow("button") << 0;
    QTest::newRow("escape") << 1;
    QTest::newRow("close") << 2;
  }
  void cancelLeavesRowsAndSavesTheRoundsReport() {
    QFETCH(int, how);
    QuickRounds(W());
    WhenTrue(&W(), [&] { return SentOf(W(), 1) >= 2 && SentOf(W(), 3) >= 2; },
             [&] {
               if (how == 1)
                 QTest::keyClick(&W(), Qt::Key_Escape);
               else if (how == 2)
                 W().close();
               else
                 W().btnTrace->click();
             });
    W().btnTrace->click();
    // A close request closes the window once the run has ended.
    if (how == 2) QTRY_VERIFY_WITH_TIMEOUT(!W().isVisible(), testwait::kLimitMs);
    QVERIFY(W().btnTrace->text() != QStringLiteral("取消"));
    QVERIFY(W().Description().cancelled);
    const QStringList lines = Lines(W());
    QCOMPARE(HopsListed(W()), (std::vector<int>{1, 2, 3}));
    // A cancelled run has no closing line: the table ends the list.
    QCOMPARE(HopOfLine(lines.back()), 3);
    QCOMPARE(W().RowOfHop(3), lines.size() - 1);
    QVERIFY(SentOf(W(), 1) >= 2);

    QTemporaryDir folder;
    const QString text = folder.filePath("rounds.txt"), csv = folder.filePath("rounds.csv"),
                  json = folder.filePath("rounds.json");
    QVERIFY(W().SaveReport(text, report::Format::Text));
    QVERIFY(W().SaveReport(csv, report::Format::Csv));
    QVERIFY(W().SaveReport(json, report::Format::Json));
    // The text report's lines are the list's, after its header.
    const QString saved = ReadAll(text);
    QVERIFY(saved.contains(QStringLiteral("轮数: 直到停止\n")));
    QVERIFY2(saved.endsWith(QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')), qPrintable(saved));
    QVERIFY(ReadAll(csv).startsWith(QStringLiteral("hop,address,name,loss_pct,sent,")));
    QVERIFY(ReadAll(json).contains(QStringLiteral("\"loss_kind\"")));
  }

  // The timeline shows the selected hop (keyboard or mouse) and follows the
  // run; the header's line hides it.
  void timelineFollowsTheSelection() {
    QuickRounds(W());
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    THopTimeline* timeline = W().pnlRounds->Timeline();
    int keyHop = 0, mouseHop = 0;
    bool hiddenBefore = false, hiddenOnHeader = false, chartShown = false;
    std::uint64_t sentAtMouse = 0, sentLater = 0;
    WhenTrue(&W(), [&] { return SentOf(W(), 3) >= 2 && SentOf(W(), 1) >= 1; },
             [&] {
               hiddenBefore = !timeline->isVisible();
               chartShown = W().pnlRounds->isVisible() && !W().chtLog->isVisible();
               W().lstLog->setFocus();
               W().lstLog->setCurrentRow(W().RowOfHop(1));
               QTest::keyClick(W().lstLog, Qt::Key_Down);
             });
    WhenTrue(&W(), [&] { return keyHop == 0 && timeline->isVisible() && timeline->Hop() == 2; },
             [&] {
               keyHop = timeline->Hop();
               const QRect rect = W().lstLog->visualItemRect(W().lstLog->item(W().RowOfHop(3)));
               QTest::mouseClick(W().lstLog->viewport(), Qt::LeftButton, {}, rect.center());
             });
    WhenTrue(&W(), [&] { return keyHop != 0 && mouseHop == 0 && timeline->Hop() == 3; },
             [&] {
               mouseHop = timeline->Hop();
               sentAtMouse = ChartHop(W(), 3)->stats.sent;
             });
    WhenTrue(&W(), [&] { return mouseHop != 0 && ChartHop(W(), 3)->stats.sent >= sentAtMouse + 2; },
             [&] {
               sentLater = ChartHop(W(), 3)->stats.sent;
               W().lstLog->setCurrentRow(W().RowOfHop(1) - 1);
               hiddenOnHeader = !timeline->isVisible();
               W().lstLog->setCurrentRow(W().RowOfHop(2));
               W().btnTrace->click();
             });
    W().btnTrace->click();
    QVERIFY(chartShown);
    QVERIFY(hiddenBefore);
    QCOMPARE(keyHop, 2);
    QCOMPARE(mouseHop, 3);
    QVERIFY(sentLater >= sentAtMouse + 2);
    QVERIFY(hiddenOnHeader);
    // After the run: the last selection's timeline, from the run's report.
    QCOMPARE(W().SelectedHop(), 2);
    QVERIFY(timeline->isVisible());
    QCOMPARE(timeline->Hop(), 2);
    QVERIFY(W().lstLog->item(W().RowOfHop(2))->text().contains(QStringLiteral("10.9.0.2")));
  }

  // A summary with rounds that no run of this window made: its rows, path
  // change, chart and timelines, and its rounds report saved again.
  void summaryWithRoundsShown() {
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    const report::OpenedReport opened = RoundsReport();
    W().ShowReport(opened);
    QVERIFY(W().ShowsRounds());
    const QStringList lines = Lines(W());
    QCOMPARE(HopsListed(W()), (std::vector<int>{1, 2, 3}));
    QCOMPARE(lines.front(), QString::fromStdString(report::OpenedHeaderLine(opened.run)));
    QVERIFY(lines[2].startsWith(QStringLiteral("  1 ")));
    QVERIFY(lines[2].endsWith(QStringLiteral(" 10.9.0.1 (gw1.test)")));
    QVERIFY(lines[3].startsWith(QStringLiteral("  2 ")));
    QVERIFY(lines[3].contains(QStringLiteral(" 路由器 ")));
    QVERIFY(lines[3].endsWith(QStringLiteral(" 请求超时。")));
    QVERIFY(lines.back().startsWith(QStringLiteral("路径变化 ")));
    QVERIFY(lines.back().endsWith(QStringLiteral("第 10 轮 转发 1: 10.9.0.7 -> 10.9.0.1")));
    QVERIFY(W().pnlRounds->isVisible());
    QVERIFY(!W().chtLog->isVisible());
    QCOMPARE(W().pnlRounds->Chart()->Run().hops.size(), std::size_t{3});
    QVERIFY(!W().pnlRounds->Timeline()->isVisible());
    W().lstLog->setCurrentRow(W().RowOfHop(1));
    QVERIFY(W().pnlRounds->Timeline()->isVisible());
    QCOMPARE(W().pnlRounds->Timeline()->Hop(), 1);
    W().pnlRounds->Timeline()->repaint();
    QCOMPARE(W().pnlRounds->Timeline()->LastLayout().changes.size(), 1);

    QTemporaryDir folder;
    const QString csv = folder.filePath("opened.csv");
    QVERIFY(W().SaveReport(csv, report::Format::Csv));
    QCOMPARE(ReadAll(csv).toStdString(), watch::CsvTable(watch::RowsOfReport(*opened.summary.Rounds)));
    // The chart's menu acts on the chart shown: the rounds' pane.
    W().mnuChart->aboutToShow();
    QVERIFY(W().actSaveChart->isEnabled());
    const QString png = folder.filePath("opened.png");
    QVERIFY(W().SaveChart(png));
    QCOMPARE(QImage(png).size(), W().pnlRounds->size() * W().pnlRounds->devicePixelRatio());

    // A one-shot run afterwards shows its lines and chart as ever.
    fixture_->QuickRuns(W());
    W().edtHost->setText(QStringLiteral("dest.test"));
    W().btnTrace->click();
    QVERIFY(!W().ShowsRounds());
    QCOMPARE(Lines(W()).size(), 6);
    QVERIFY(W().chtLog->isVisible());
    QVERIFY(!W().pnlRounds->isVisible());
  }

  // On an X server, at the default and the smallest size: a run in rounds of
  // eight hops, hop 4 silent and hop 5 losing every third request, the chart
  // and hop 5's timeline shown; the picture is saved for a person to look at.
  void screenshotOfARunInRounds_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("500x433") << QSize(500, 433);
    QTest::newRow("500x320") << QSize(500, 320);
  }
  void screenshotOfARunInRounds() {
    QFETCH(QSize, size);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("a picture of the screen needs an X server");
    Names().AddForward("far.test", "far.test", "10.9.1.8");
    for (int hop = 1; hop <= 8; ++hop) {
      const std::string address = "10.9.1." + std::to_string(hop);
      Names().AddReverse(address, hop == 8 ? "far.test" : "gw" + std::to_string(hop) + ".test");
      const auto status = hop == 8 ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
      std::vector<fakeicmp::Outcome> outcomes;
      for (int i = 0; i < 300; ++i) {
        if (hop == 4 || (hop == 5 && i % 3 == 2))
          outcomes.push_back(fakeicmp::Failure(11010));
        else
          outcomes.push_back(Answer(address.c_str(), 0, status, static_cast<std::uint32_t>(hop * 3 + (i * 7) % (hop + 3))));
      }
      fakeicmp::SetScript(static_cast<std::uint8_t>(hop), outcomes);
    }
    W().move(40, 40);
    W().resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(W().size(), size, testwait::kLimitMs);
    W().edtHops->setValue(12);
    W().edtWaitPeriod->setValue(20);
    W().edtResponseTimeout->setValue(200);
    W().chkResolveAddress->setChecked(true);
    W().chkRounds->setChecked(true);
    QTest::mouseClick(W().chkShowGraph, Qt::LeftButton);
    W().edtHost->setText(QStringLiteral("far.test"));
    WhenTrue(&W(), [&] { return SentOf(W(), 8) >= 1; }, [&] { W().lstLog->setCurrentRow(W().RowOfHop(5)); });
    WhenTrue(&W(), [&] { return SentOf(W(), 5) >= 60; }, [&] { W().btnTrace->click(); });
    W().btnTrace->click();
    QCOMPARE(HopsListed(W()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(W().pnlRounds->Timeline()->Hop(), 5);

    QCoreApplication::processEvents();
    W().repaint();
    const TRoundsLayout& chart = W().pnlRounds->Chart()->LastLayout();
    QCOMPARE(chart.columns.size(), 8);
    QVERIFY(chart.columns[3].silent);
    QCOMPARE(chart.columns[4].kind, rounds::LossKind::Router);
    QVERIFY(!W().pnlRounds->Timeline()->LastLayout().losses.isEmpty());
    // Neither pane is squeezed to nothing at this size.
    QVERIFY(W().pnlRounds->Chart()->width() >= 200);
    QVERIFY(W().pnlRounds->Timeline()->width() >= 200);
    QVERIFY(W().pnlRounds->height() >= 60);
    const QPixmap shot = W().screen()->grabWindow(0, W().x(), W().y(), W().frameGeometry().width(),
                                                  W().frameGeometry().height());
    QVERIFY(!shot.isNull());
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file =
        QStringLiteral(HALVORO_SCREENSHOTS "/window-rounds-%1x%2-xvfb.png").arg(size.width()).arg(size.height());
    QVERIFY(shot.save(file));
    qInfo("screenshot: %s", qPrintable(file));
  }

 private:
  fakenames::TableNameService& Names() { return fixture_->Names(); }
};

QTEST_MAIN(RoundsWindowTest)
#include "RoundsWindowTest.moc"
