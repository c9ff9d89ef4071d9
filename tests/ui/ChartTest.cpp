// The trace chart alone: its series, the hop axis, and the marks above the
// maximum bars, whose texts are asked for on every drawing.
#include <QPainter>
#include <QtTest>

#include "ui/TraceChart.h"
#include "tests/WaitLimit.h"

namespace {

// Feeds a TTraceChart points directly, with no trace behind them, and checks what it stores and
// what it draws. AppendHop puts points in; results come back through the chart's getters, through
// the layout that Draw returns, or through the pixels of a grabbed picture. ShowsAMark ties pixels
// to marks by searching for the fill colour below, so that colour has to match the one the chart
// paints with. Each test builds its own chart, so none relies on another having run.
const QColor kMarkFill(255, 255, 225);

// Whether any pixel of the picture has the marks' fill colour.
bool ShowsAMark(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The match is exact, so a blended edge pixel does not count. QColor built from a QRgb
      // ignores alpha, which lets it equal the opaque constant.
      if (QColor(image.pixel(x, y)) == kMarkFill) return true;
    }
  }
  return false;
}

// `hop` is the one-based label on the axis, while PointValue and the mark source take a zero-based
// index: hop 2 is read back at index 1.
void AppendHop(TTraceChart& chart, int hop, double minimum, double maximum, double average) {
  const QString label = QString::number(hop);
  chart.AppendPoint(TTraceChart::Minimum, minimum, label);
  chart.AppendPoint(TTraceChart::Maximum, maximum, label);
  chart.AppendPoint(TTraceChart::Average, average, label);
}

}  // namespace

class ChartTest : public QObject {
  Q_OBJECT

 private slots:
  void seriesHaveTheirTitlesAndColoursInLegendOrder() {
    TTraceChart chart;
    const QStringList titles{"最小值", "最大值", "平均值"};
    const QList<QColor> colours{QColor(0, 128, 0), QColor(255, 0, 0), QColor(0, 0, 255)};
    for (int s = 0; s < TTraceChart::SeriesCount; ++s) {
      QCOMPARE(chart.SeriesTitle(s), titles[s]);
      QCOMPARE(chart.SeriesColor(s), colours[s]);
    }
  }

  void pointsGoToTheirSeriesAndNameOneHopEach() {
    TTraceChart chart;
    AppendHop(chart, 1, 1, 5, 3);
    AppendHop(chart, 2, 2, 9, 4);
    // Six points were appended, but the three that share a label add only one hop to the axis.
    QCOMPARE(chart.HopLabels(), QStringList({"1", "2"}));
    for (int s = 0; s < TTraceChart::SeriesCount; ++s) QCOMPARE(chart.PointCount(s), 2);
    QCOMPARE(chart.PointValue(TTraceChart::Minimum, 1), 2.0);
    QCOMPARE(chart.PointValue(TTraceChart::Maximum, 1), 9.0);
    QCOMPARE(chart.PointValue(TTraceChart::Average, 0), 3.0);
    chart.Sync();
    QVERIFY(chart.ValueAxisTop() > 9.0);
  }

  void clearingEverySeriesEmptiesTheHopAxis() {
    TTraceChart chart;
    AppendHop(chart, 1, 1, 5, 3);
    chart.ClearSeries(TTraceChart::Minimum);
    // The label stays while the other two series still hold the hop; it goes only once the last
    // series is cleared.
    QCOMPARE(chart.HopLabels().size(), 1);
    chart.ClearSeries(TTraceChart::Maximum);
    chart.ClearSeries(TTraceChart::Average);
    QVERIFY(chart.HopLabels().isEmpty());
    AppendHop(chart, 1, 7, 8, 7);
    QCOMPARE(chart.HopLabels(), QStringList({"1"}));
    QCOMPARE(chart.PointValue(TTraceChart::Maximum, 0), 8.0);
    // -1 and SeriesCount lie just outside the valid indices at either end; both calls must leave
    // the stored points alone.
    chart.ClearSeries(-1);
    chart.ClearSeries(TTraceChart::SeriesCount);
    QCOMPARE(chart.PointCount(TTraceChart::Maximum), 1);
  }

  void markTextsAreAskedOnEveryDrawing() {
    TTraceChart chart;
    chart.resize(459, 112);
    QList<int> asked;
    chart.SetMarkTextSource([&asked](int index) {
      asked.append(index);
      return std::string("10.0.0.") + std::to_string(index + 1);
    });
    AppendHop(chart, 1, 1, 5, 3);
    AppendHop(chart, 2, 2, 9, 4);
    AppendHop(chart, 3, 2, 7, 4);
    chart.Sync();
    const QImage first = chart.grab().toImage();
    QCOMPARE(asked, QList<int>({0, 1, 2}));
    chart.grab();
    // The second grab asks for all three again, so a text that changes between drawings is picked
    // up without new points.
    QCOMPARE(asked, QList<int>({0, 1, 2, 0, 1, 2}));
    QVERIFY(ShowsAMark(first));
  }

  void emptyMarkTextsDrawNoMark() {
    TTraceChart chart;
    chart.resize(459, 112);
    chart.SetMarkTextSource([](int) { return std::string(); });
    AppendHop(chart, 1, 1, 5, 3);
    chart.Sync();
    QVERIFY(!ShowsAMark(chart.grab().toImage()));
  }

  // Marks that would touch go to the higher bar, between equal bars to the
  // earlier hop; the time axis leaves the highest bar room for its mark.
  void marksAreThinnedHighestBarFirst_data() {
    QTest::addColumn<QList<double>>("maxima");
    QTest::addColumn<int>("winner");
    QTest::addColumn<QList<int>>("losers");
    // 30 hops share a chart 459 pixels wide, about 15 pixels each at most. That is too narrow for
    // an address, so the marks of neighbouring hops compete for room.
    QList<double> peak(30, 10.0);
    peak[8] = 99;
    peak[9] = 100;
    peak[10] = 99;
    QTest::newRow("highest bar") << peak << 9 << QList<int>{8, 10};
    QList<double> tie(30, 10.0);
    tie[14] = 80;
    tie[15] = 80;
    QTest::newRow("equal bars") << tie << 14 << QList<int>{15};
  }
  void marksAreThinnedHighestBarFirst() {
    QFETCH(QList<double>, maxima);
    QFETCH(int, winner);
    QFETCH(QList<int>, losers);
    TTraceChart chart;
    chart.resize(459, 112);
    chart.SetMarkTextSource([](int index) { return "10.0.0." + std::to_string(index + 1); });
    for (int i = 0; i < maxima.size(); ++i) AppendHop(chart, i + 1, maxima[i] / 2, maxima[i], maxima[i] / 2);
    QImage image(chart.size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    const TChartLayout layout = chart.Draw(painter);
    QSet<int> marked;
    for (const TChartLayout::Text& text : layout.texts) {
      if (text.kind == TChartLayout::Mark) marked.insert(text.hop);
    }
    QVERIFY(marked.contains(winner));
    for (int loser : losers) QVERIFY2(!marked.contains(loser), qPrintable(QString::number(loser)));
    // Hops far from the winner keep theirs.
    QVERIFY(marked.contains(0) || marked.contains(1));
  }

  void hiddenChartTakesItsPointsWhenShown() {
    QWidget window;
    auto* chart = new TTraceChart(&window);
    chart->resize(459, 112);
    // A child hidden explicitly stays hidden when its parent is shown, so the window appears
    // without drawing the chart.
    chart->hide();
    window.show();
    int asked = 0;
    chart->SetMarkTextSource([&asked](int) {
      ++asked;
      return std::string("10.0.0.1");
    });
    AppendHop(*chart, 1, 1, 5, 3);
    AppendHop(*chart, 2, 1, 6, 3);
    QCoreApplication::processEvents();
    QCOMPARE(asked, 0);
    chart->show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, testwait::kLimitMs));
    QTRY_VERIFY_WITH_TIMEOUT(asked >= 2, testwait::kLimitMs);
    QVERIFY(ShowsAMark(chart->grab().toImage()));
    // The number of repaints is not fixed, but each asks for both hops, so the total has to be
    // even.
    QCOMPARE(asked % 2, 0);
  }
};

QTEST_MAIN(ChartTest)
#include "ChartTest.moc"
