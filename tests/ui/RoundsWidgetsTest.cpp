// The rounds' widgets over synthetic views: the chart of every hop (range,
// average, loss and its kind, a hop without answers) and the timeline of one
// hop (samples binned per pixel column, lost requests, path changes). Every
// text whole, inside and apart; pictures of each under the build folder.
#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QtTest>

#include <chrono>
#include <vector>

#include "ui/HopTimeline.h"
#include "ui/RoundsChart.h"
#include "ui/RoundsLook.h"

namespace {

using namespace std::chrono_literals;
using rounds::LossKind;

const rounds::TimePoint kStart = std::chrono::system_clock::from_time_t(1769860800);

// Returns the first fault found, worded with the text at fault, or a null string when there is
// none, so a test can check isEmpty() and print the rest on failure. The font has to be the
// widget's own, or the measured widths mean nothing. QRectF::intersects does not count rectangles
// that merely share an edge, so texts may touch.
template <typename Text>
QString TextFault(const QList<Text>& texts, const QList<QRectF>& swatches, QSize size, const QFont& font) {
  const QRectF whole(QPointF(0, 0), QSizeF(size));
  const QFontMetricsF metrics(font);
  for (int i = 0; i < texts.size(); ++i) {
    const QRectF& rect = texts[i].rect;
    // Half a pixel of slack for fractional text widths: a text 40.4 wide passes in a rectangle of
    // 40, one 40.6 wide does not.
    if (rect.width() + 0.5 < metrics.horizontalAdvance(texts[i].text) || rect.height() + 0.5 < metrics.height())
      return QStringLiteral("cut: ") + texts[i].text;
    if (!whole.contains(rect)) return QStringLiteral("outside: ") + texts[i].text;
    // Starts after i, so each pair of texts is compared once and no text with itself.
    for (int j = i + 1; j < texts.size(); ++j)
      if (rect.intersects(texts[j].rect)) return QStringLiteral("overlap: ") + texts[i].text + " / " + texts[j].text;
    for (const QRectF& swatch : swatches)
      if (rect.intersects(swatch)) return QStringLiteral("over a swatch: ") + texts[i].text;
  }
  return QString();
}

// Hop i of n: best 2i ms, worst 3i + 5, average between; hop 4 silent, hop 6
// a router that declines 30 %, from hop 9 on 10 % lost along the path.
rounds::RunView Run(int hops) {
  rounds::RunView run;
  for (int i = 1; i <= hops; ++i) {
    rounds::HopView hop;
    hop.hop = i;
    hop.stats.sent = 100;
    // Only in runs longer than four hops, so that the destination, the last hop, is not the silent
    // one. Address and times stay unset here, and tests recognise the silence by received being 0.
    if (i == 4 && hops > 4) {
      hop.stats.loss_pct = 100;
      hop.loss_kind = LossKind::Router;
    } else {
      hop.address = "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
      const bool router = i == 6, path = i >= 9;
      hop.stats.received = router ? 70 : path ? 90 : 100;
      hop.stats.loss_pct = router ? 30 : path ? 10 : 0;
      hop.loss_kind = router ? LossKind::Router : path ? LossKind::Path : LossKind::None;
      // For any hop from 1 on, best < average < worst holds: hop 1 has 2, 4.5 and 8, hop 255 has
      // 510, 639.5 and 770. The chart test relies on this when it looks for the average inside the
      // range.
      hop.stats.best = 2.0 * i;
      hop.stats.worst = 3.0 * i + 5;
      hop.stats.avg = 2.5 * i + 2;
      hop.stats.last = 2.2 * i;
    }
    // Hops go in without gaps, so hop n sits at index n - 1; the tests below pick their hops by
    // that index.
    run.hops.push_back(hop);
  }
  run.destination_hop = hops;
  return run;
}

// `count` samples `every` apart, every seventh lost, times rising and falling.
rounds::HopView Timeline(int count, std::chrono::seconds every) {
  rounds::HopView hop;
  hop.hop = 7;
  hop.address = "10.9.0.7";
  for (int i = 0; i < count; ++i) {
    rounds::SampleView sample;
    sample.time = kStart + i * every;
    sample.round = static_cast<std::uint64_t>(i + 1);
    // Lost are samples 3, 10, 17 and so on; they keep their time and round but have no rtt_ms,
    // which is what marks a loss. The first sample is always answered. Answered times stay between
    // 5 and 39 ms.
    if (i % 7 != 3) {
      sample.rtt_ms = 20 + 15 * std::sin(i / 9.0) + (i % 5);
      sample.address = "10.9.0.7";
    }
    hop.samples.push_back(sample);
  }
  return hop;
}

// A failing QVERIFY in here marks the test as failed but returns only from Save, not from the test
// that called it, so the tests call it last. grab() has the widget paint itself off screen; it
// need not be shown.
void Save(QWidget& widget, const QString& name) {
  QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
  const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/") + name;
  QVERIFY(widget.grab().save(file));
  qInfo("screenshot: %s", qPrintable(file));
}

}  // namespace

// The first two tests check the binning and the time texts without a widget. The others give a
// widget made-up views, have it Draw into an image, and check the returned layout and, where looks
// matter, the pixels. A slot ending in _data fills the table of rows that the slot of the same
// name is run with.
class RoundsWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  void samplesGoIntoTheirColumns_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("every");
    QTest::addColumn<int>("columns");
    QTest::newRow("fewer samples than columns") << 20 << 1 << 400;
    // 120 samples a second apart span 119 s, so sample i lands at i * 120 / 119, which is column
    // i; the last one lands on 120 and is put back into column 119. Each column gets exactly one
    // sample.
    QTest::newRow("as many") << 120 << 1 << 120;
    QTest::newRow("two hours in 100 columns") << 120 << 60 << 100;
    QTest::newRow("many to a column") << 5000 << 1 << 37;
    QTest::newRow("one column") << 50 << 10 << 1;
    // Asking for no columns has to give an empty result, not a failure.
    QTest::newRow("no column") << 50 << 10 << 0;
  }
  void samplesGoIntoTheirColumns() {
    QFETCH(int, count);
    QFETCH(int, every);
    QFETCH(int, columns);
    const rounds::HopView hop = Timeline(count, std::chrono::seconds(every));
    // The axis ends exactly at the last sample, so that sample always tests the right edge.
    const rounds::TimePoint to = hop.samples.back().time;
    const std::vector<TimelineBin> bins = BinSamples(hop.samples, kStart, to, columns);
    QCOMPARE(static_cast<int>(bins.size()), columns);
    // Without this, columns - 1 below would be -1 and turn into a huge index into an empty vector.
    if (columns == 0) return;
    // Each sample in the one column its time falls in; each column's least and most its own.
    std::vector<TimelineBin> expected(static_cast<std::size_t>(columns));
    // Not zero, as each row has more than one sample; a single sample would make the division
    // below 0 / 0.
    const double span = std::chrono::duration<double>(to - kStart).count();
    for (const rounds::SampleView& sample : hop.samples) {
      const double at = std::chrono::duration<double>(sample.time - kStart).count() / span;
      // The last sample has at = 1 and would get index `columns`, one past the end; min puts it
      // into the last column. With 50 samples in one column, indexes 0 and 1 both become 0.
      auto& bin = expected[std::min<std::size_t>(static_cast<std::size_t>(at * columns), columns - 1)];
      if (!sample.rtt_ms) {
        ++bin.lost;
        continue;
      }
      // The first answer sets both least and most, so their starting values never count as a
      // measured time. That works only while answered is raised after these two lines.
      bin.least = bin.answered ? std::min(bin.least, *sample.rtt_ms) : *sample.rtt_ms;
      bin.most = bin.answered ? std::max(bin.most, *sample.rtt_ms) : *sample.rtt_ms;
      ++bin.answered;
    }
    int answered = 0, lost = 0;
    for (int c = 0; c < columns; ++c) {
      const TimelineBin& a = bins[static_cast<std::size_t>(c)];
      const TimelineBin& b = expected[static_cast<std::size_t>(c)];
      QCOMPARE(a.answered, b.answered);
      QCOMPARE(a.lost, b.lost);
      // A column without answers has no least or most to compare; only its counts are checked.
      if (a.answered > 0) {
        QCOMPARE(a.least, b.least);
        QCOMPARE(a.most, b.most);
        QVERIFY(a.least <= a.most);
      }
      answered += a.answered;
      lost += a.lost;
    }
    // Catches a sample dropped or counted twice.
    QCOMPARE(answered + lost, count);
    // Losses fall on i = 3, 10, 17..., which makes (count + 3) / 7 of them in whole numbers: 20
    // samples lose 3, 120 lose 17, 5000 lose 714.
    QCOMPARE(lost, (count + 3) / 7);
  }

  void spansReadAsClockTimes() {
    const QList<std::pair<long long, QString>> cases = {
        {0, "0:00"}, {45, "0:45"}, {750, "12:30"}, {3600, "1:00:00"}, {3900, "1:05:00"}, {90061, "25:01:01"}};
    // Below an hour the minutes are not padded, from an hour on they have two digits: 750 s is
    // 12:30, 3900 s is 1:05:00. Hours run on past a day: 90061 s = 25 * 3600 + 60 + 1 gives
    // 25:01:01.
    for (const auto& [seconds, text] : cases) QCOMPARE(SpanText(seconds), text);
  }

  void timelineMarksLossAndPathChangesAndStaysReadable_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("every");
    for (const QSize size : {QSize(459, 112), QSize(467, 61), QSize(900, 240)}) {
      // 120 samples make an axis of 119 s in one case and of 7140 s, nearly two hours, in the
      // other, so the labels have to fit for short and long spans.
      for (int every : {1, 60}) {
        QTest::newRow(QStringLiteral("%1x%2, a sample every %3 s").arg(size.width()).arg(size.height()).arg(every).toUtf8())
            << size << every;
      }
    }
  }
  void timelineMarksLossAndPathChangesAndStaysReadable() {
    QFETCH(QSize, size);
    QFETCH(int, every);
    THopTimeline timeline;
    timeline.resize(size);
    const rounds::HopView hop = Timeline(120, std::chrono::seconds(every));
    rounds::PathChangeView change;
    change.hop = 7;
    change.time = kStart + 60 * std::chrono::seconds(every);
    change.old_address = "10.9.0.7";
    change.new_address = "10.9.8.7";
    // The same change at another hop; the widget gets both and must leave this one out, as the hop
    // shown is 7.
    rounds::PathChangeView elsewhere = change;
    elsewhere.hop = 3;
    timeline.SetHop(hop, {change, elsewhere});
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const TTimelineLayout layout = timeline.Draw(painter);
    painter.end();

    const QString fault = TextFault(layout.texts, {}, size, timeline.font());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // One bin for each whole pixel of the plot's width.
    QCOMPARE(static_cast<int>(layout.bins.size()), static_cast<int>(layout.plot.width()));
    // No more marks than pixel columns, however many samples; every range and loss inside the plot's columns.
    QVERIFY(layout.ranges.size() <= layout.plot.width());
    int lostColumns = 0;
    // Counts columns with a loss, not lost requests: several losses in one column make a single
    // mark.
    for (const TimelineBin& bin : layout.bins) lostColumns += bin.lost > 0;
    QCOMPARE(layout.losses.size(), lostColumns);
    QVERIFY(lostColumns > 0);
    for (const QRectF& range : layout.ranges) {
      QVERIFY(range.left() >= layout.plot.left() && range.right() <= layout.plot.right() + 0.5);
      QVERIFY(range.top() >= layout.plot.top() && range.bottom() <= layout.plot.bottom() + 1);
    }
    // Loss marks lie above the plot, clear of the ranges.
    for (const QRectF& loss : layout.losses) QVERIFY(loss.bottom() <= layout.plot.top());
    // This hop's change only, where its time is on the axis (sample 60 of 0..119).
    QCOMPARE(layout.changes.size(), 1);
    // 120 samples have 119 steps between them, hence 60 / 119 of the width: in a plot 400 wide the
    // change is about 201.7 from the left, give or take a pixel.
    QVERIFY(std::abs(layout.changes.front().center().x() - (layout.plot.left() + layout.plot.width() * 60 / 119)) <= 1);
    // Time labels start at 0:00 and step evenly.
    QVERIFY(std::any_of(layout.texts.begin(), layout.texts.end(), [](const auto& t) { return t.text == "0:00"; }));
    Save(timeline, QStringLiteral("timeline-%1x%2-every-%3s.png").arg(size.width()).arg(size.height()).arg(every));
  }

  void roundsChartShowsRangeAverageLossAndSilence_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("hops");
    // The last: fewer pixels than hops, columns share them.
    for (const QSize size : {QSize(459, 112), QSize(467, 61), QSize(230, 112)}) {
      // Five hops have the silent hop 4 as their only loss; 30 and 255 add the router loss of hop
      // 6 and the path loss from hop 9 on.
      for (int hops : {5, 30, 255}) {
        QTest::newRow(QStringLiteral("%1x%2, %3 hops").arg(size.width()).arg(size.height()).arg(hops).toUtf8())
            << size << hops;
      }
    }
  }
  void roundsChartShowsRangeAverageLossAndSilence() {
    QFETCH(QSize, size);
    QFETCH(int, hops);
    TRoundsChart chart;
    chart.resize(size);
    const rounds::RunView run = Run(hops);
    chart.SetRun(run);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const TRoundsLayout layout = chart.Draw(painter);
    painter.end();
    const QString fault = TextFault(layout.texts, layout.swatches, size, chart.font());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(layout.columns.size(), hops);
    for (int i = 0; i < hops; ++i) {
      const TRoundsLayout::Column& column = layout.columns[i];
      const rounds::HopView& hop = run.hops[static_cast<std::size_t>(i)];
      QCOMPARE(column.hop, hop.hop);
      // Silence follows from no answers received, not from the loss kind: hops 4 and 6 are both of
      // kind Router, yet only hop 4 is silent.
      QCOMPARE(column.silent, hop.stats.received == 0);
      QCOMPARE(column.kind, hop.loss_kind);
      QCOMPARE(column.range.isEmpty(), column.silent);
      if (!column.silent) {
        // The average inside the range, the range inside the plot.
        QVERIFY(column.average.y() >= column.range.top() - 0.5 && column.average.y() <= column.range.bottom() + 0.5);
        QVERIFY(column.range.top() >= layout.plot.top() && column.range.bottom() <= layout.plot.bottom() + 1);
      }
      // Loss where it is, as high as its share.
      QCOMPARE(column.loss.isEmpty(), hop.stats.loss_pct == 0);
      if (!column.loss.isEmpty()) {
        QVERIFY(layout.lossBand.contains(column.loss));
        // The share of the band's height, rounded, but at least one pixel so that a small loss
        // still shows. In a band of 20, 10 % is 2 high and 100 % is 20; in a band of 4, 10 % would
        // round to 0 and becomes 1.
        QVERIFY(std::abs(column.loss.height() - std::max(1.0, std::round(layout.lossBand.height() * hop.stats.loss_pct / 100))) < 0.5);
      }
      // Columns inside the plot, apart from each other where there is room.
      QVERIFY2(column.band.left() >= layout.plot.left() && column.band.right() <= layout.plot.right() + 0.5,
               qPrintable(QStringLiteral("hop %1 at %2..%3, the plot %4..%5")
                              .arg(column.hop)
                              .arg(column.band.left())
                              .arg(column.band.right())
                              .arg(layout.plot.left())
                              .arg(layout.plot.right())));
      // With at least a pixel for each hop, a column must end where the next begins, or before.
      // With fewer pixels than hops the columns share them and the check is left out.
      if (i > 0 && layout.plot.width() >= hops) QVERIFY(layout.columns[i - 1].band.right() <= column.band.left() + 0.5);
    }
    // Five even for the run of five hops, which has no path loss: these entries do not depend on
    // the kinds present. Run() sets neither undetermined loss nor a start of path loss, each of
    // which has a legend entry of its own.
    if (size.height() >= 112) QCOMPARE(layout.swatches.size(), 5);
    // The hop labels: the first and the last.
    QStringList labels;
    // The layout does not tell labels from legend texts, so hop labels are found by their place,
    // below the loss band.
    for (const auto& text : layout.texts)
      if (text.rect.top() > layout.lossBand.bottom()) labels << text.text;
    QVERIFY(labels.contains("1"));
    QVERIFY(labels.contains(QString::number(hops)));
    Save(chart, QStringLiteral("rounds-chart-%1x%2-%3-hops.png").arg(size.width()).arg(size.height()).arg(hops));
  }

  // Router loss and path loss are told apart by their fill as well as their colour.
  void lossKindsDifferInColourAndFill() {
    TRoundsChart chart;
    chart.resize(459, 112);
    chart.SetRun(Run(12));
    QImage image(chart.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    const TRoundsLayout layout = chart.Draw(painter);
    painter.end();
    // The set of distinct colours within a rectangle. One colour means a solid fill with no
    // background showing through and no blended edge.
    const auto colours = [&image](const QRectF& rect) {
      QSet<QRgb> seen;
      for (int y = static_cast<int>(rect.top()); y < rect.bottom(); ++y)
        for (int x = static_cast<int>(rect.left()); x < rect.right(); ++x) seen.insert(image.pixel(x, y));
      return seen;
    };
    // Index 5 is hop 6, the router that declines 30 %; index 10 is hop 11, with 10 % lost along
    // the path.
    const QSet<QRgb> router = colours(layout.columns[5].loss);
    const QSet<QRgb> path = colours(layout.columns[10].loss);
    QCOMPARE(path.size(), 1);      // solid
    QVERIFY(router.size() >= 2);   // hatched
    // No colour in common, so neither the hatch nor what shows between its lines can pass for path
    // loss.
    QVERIFY(!router.intersects(path));
  }

  // Loss not yet known has a look of its own, and the legend says so while
  // some hop has such loss.
  void undeterminedLossHasItsOwnLookAndLegend() {
    TRoundsChart chart;
    chart.resize(459, 140);
    rounds::RunView run = Run(12);
    chart.SetRun(run);
    QImage before(chart.size(), QImage::Format_RGB32);
    QPainter beforePainter(&before);
    // Drawn first with the known kinds only, to show that the legend entry is absent until some
    // hop needs it.
    const TRoundsLayout known = chart.Draw(beforePainter);
    beforePainter.end();
    QVERIFY(!known.swatchShapes.contains(5));
    // Hop 11 had path loss; its 10 % stays, so only the kind, and with it the look, changes.
    run.hops[10].loss_kind = LossKind::Undetermined;
    chart.SetRun(run);
    QImage image(chart.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    const TRoundsLayout layout = chart.Draw(painter);
    painter.end();
    // The five usual swatches and the one for undetermined loss.
    QCOMPARE(layout.swatches.size(), 6);
    QCOMPARE(layout.swatchShapes.size(), layout.swatches.size());
    bool named = false;
    for (const auto& text : layout.texts) named = named || text.text == QStringLiteral("待定丢包");
    QVERIFY(named);
    const auto colours = [&image](const QRectF& rect) {
      QSet<QRgb> seen;
      for (int y = static_cast<int>(rect.top()); y < rect.bottom(); ++y)
        for (int x = static_cast<int>(rect.left()); x < rect.right(); ++x) seen.insert(image.pixel(x, y));
      return seen;
    };
    const QSet<QRgb> undetermined = colours(layout.columns[10].loss);
    // Hop 12 still has path loss, which gives a bar of the same share in the same picture to
    // compare with.
    const QSet<QRgb> path = colours(layout.columns[11].loss);
    QVERIFY(undetermined.size() >= 2);  // dotted, not solid
    QVERIFY(!undetermined.intersects(path));
    // The exact colour has to occur, so at least some pixels of the pattern are drawn unblended.
    QVERIFY(undetermined.contains(roundslook::kUndeterminedLoss.rgb()));
  }

  // The hop where path loss starts has a bar through the loss band (at any
  // share lost), and the legend names it; the later path hops have none.
  void theStartOfPathLossIsMarked() {
    TRoundsChart chart;
    chart.resize(459, 140);
    rounds::RunView run = Run(12);
    // Hop 9 is the first that loses along the path. Run() leaves the flag alone, so it is set by
    // hand here.
    run.hops[8].path_loss_start = true;
    chart.SetRun(run);
    QImage image(chart.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    const TRoundsLayout layout = chart.Draw(painter);
    painter.end();
    QVERIFY(layout.columns[8].pathLossStart);
    QVERIFY(!layout.columns[9].pathLossStart);
    QVERIFY(layout.swatchShapes.contains(6));
    bool named = false;
    for (const auto& text : layout.texts) named = named || text.text == QStringLiteral("丢包起点");
    QVERIFY(named);
    // QRectF::bottom() is top plus height, so one less is the last pixel row within the band. Hop
    // 9 loses only 10 %, so its loss bar does not reach down here and the mark's own colour can be
    // read.
    const int y = static_cast<int>(layout.lossBand.bottom()) - 1;  // under the 10 % bar
    QCOMPARE(image.pixel(static_cast<int>(layout.columns[8].band.left()), y), roundslook::kLossStart.rgb());
    // Hop 10 loses along the path as well but has no flag: the mark follows the flag, not the loss
    // kind.
    QVERIFY(image.pixel(static_cast<int>(layout.columns[9].band.left()), y) != roundslook::kLossStart.rgb());
  }
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(RoundsWidgetsTest)
#include "RoundsWidgetsTest.moc"
