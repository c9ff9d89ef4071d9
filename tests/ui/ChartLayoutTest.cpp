// The chart in the window on an X server (Xvfb), at the window's default size
// and at its smallest, with 5, 30 and 255 hops whose times run from 0 to
// 3000 ms: every text the chart drew is whole, inside the chart and clear of
// every other; the axes step as they should; the list keeps four whole lines.
// A picture of each window is saved under the build folder for a person to
// look at. Hovering a hop shows its times, address and name.
#include <QDir>
#include <QHelpEvent>
#include <QScreen>
#include <QPainter>
#include <QToolTip>
#include <QtTest>

#include "tests/ui/ChartChecks.h"
#include "tests/ui/WindowFixture.h"
#include "tests/WaitLimit.h"

using namespace uitest;
using namespace charttest;

namespace {

bool IsOneTwoFive(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double factor = step / power;
  return std::abs(factor - 1) < 1e-9 || std::abs(factor - 2) < 1e-9 || std::abs(factor - 5) < 1e-9;
}

QString Address(int index) { return QStringLiteral("10.9.%1.%2").arg(index / 200).arg(index % 200 + 1); }

bool Answered(int index) { return index % 7 != 3; }

// Pixels of a picture that are not the window's grey.
int Inked(const QImage& image) {
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += QColor(image.pixel(x, y)).blue() > QColor(image.pixel(x, y)).red() + 20;
  }
  return inked;
}

void AppendThree(TTraceChart& chart) {
  for (int i = 0; i < 3; ++i) {
    const QString label = QString::number(i + 1);
    chart.AppendPoint(TTraceChart::Minimum, 10 * i, label);
    chart.AppendPoint(TTraceChart::Maximum, 30 * i, label);
    chart.AppendPoint(TTraceChart::Average, 20 * i, label);
  }
}

// Every mark's line runs from the mark's foot down to its own bar and through
// no other mark. Returns what is wrong, or nothing.
QString LeaderFault(const TChartLayout& layout, const TTraceChart& chart) {
  const QList<TChartLayout::Text> marks = TextsOf(layout, TChartLayout::Mark);
  for (const TChartLayout::Text& mark : marks) {
    const double barTop = std::round(layout.TimeToY(chart.PointValue(TTraceChart::Maximum, mark.hop)));
    if (mark.leader.top() != mark.rect.bottom() || std::abs(mark.leader.bottom() - barTop) > 0.5 ||
        std::abs(mark.leader.left() - std::round(layout.BarEdge(mark.hop, 1.5))) > 0.5)
      return QStringLiteral("line not from the mark to its bar: ") + Describe(mark);
    for (const TChartLayout::Text& other : marks) {
      if (other.hop != mark.hop && mark.leader.height() > 0 && mark.leader.intersects(other.rect))
        return QStringLiteral("the line of ") + Describe(mark) + " crosses " + Describe(other);
    }
  }
  return QString();
}

// Hop i of n: maximum 3000 x i / (n - 1) ms, minimum a third of it, average
// half; every seventh hop gets no answer (no address, times 0).
void Fill(TfrmTrace& window, int hops) {
  for (int s = 0; s < TTraceChart::SeriesCount; ++s) window.ClearSeries(s);
  window.chtLog->SetAnsweredSource(Answered);
  window.Run().HopAddresses.assign(static_cast<std::size_t>(hops), std::string());
  for (int i = 0; i < hops; ++i) {
    const bool answered = Answered(i);
    const double maximum = answered ? (hops > 1 ? 3000.0 * i / (hops - 1) : 3000.0) : 0;
    if (answered) window.Run().HopAddresses[static_cast<std::size_t>(i)] = Address(i).toStdString();
    const std::string label = std::to_string(i + 1);
    window.AppendPoint(TTraceChart::Minimum, std::floor(maximum / 3), label);
    window.AppendPoint(TTraceChart::Maximum, maximum, label);
    window.AppendPoint(TTraceChart::Average, std::floor(maximum / 2), label);
  }
}

}  // namespace

class ChartLayoutTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WindowFixture> fixture_;

 private slots:
  void init() { fixture_ = std::make_unique<WindowFixture>(); }
  void cleanup() { fixture_.reset(); }

  void everyTextIsWholeAndApart_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("hops");
    for (const QSize size : {QSize(500, 433), QSize(500, 320)}) {
      for (int hops : {0, 5, 30, 255}) {
        const QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height()) + ", " +
                                QByteArray::number(hops) + " hops";
        QTest::newRow(name.constData()) << size << hops;
      }
    }
  }
  void everyTextIsWholeAndApart() {
    QFETCH(QSize, window);
    QFETCH(int, hops);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TfrmTrace& w = fixture_->NewWindow();
    QTest::mouseClick(w.chkShowGraph, Qt::LeftButton);
    w.resize(window);
    QTRY_COMPARE_WITH_TIMEOUT(w.size(), window, testwait::kLimitMs);
    Fill(w, hops);
    w.chtLog->repaint();
    const TChartLayout& layout = w.chtLog->LastLayout();
    QCOMPARE(layout.size, w.chtLog->size());
    QCOMPARE(layout.hops, hops);

    const QString fault = LayoutFault(layout);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // The list keeps at least four whole lines over the chart.
    QListWidget* list = w.lstLog;
    for (int i = 0; i < 6; ++i) list->addItem(QStringLiteral("  %1 最小=   0 ms 最大=   0 ms 平均=   0 ms").arg(i + 1));
    const int lineHeight = list->visualItemRect(list->item(0)).height();
    QVERIFY(lineHeight > 0);
    QVERIFY2(list->viewport()->height() >= 4 * lineHeight,
             qPrintable(QStringLiteral("list %1 px (%3 px, hint %4) for lines of %2 px").arg(list->viewport()->height()).arg(lineHeight).arg(list->height()).arg(list->minimumSizeHint().height())));

    // The legend, both titles and the plot at any size the window allows.
    QCOMPARE(TextsOf(layout, TChartLayout::Legend).size(), 3);
    QCOMPARE(TextsOf(layout, TChartLayout::TimeTitle).size(), 1);
    QVERIFY(TextsOf(layout, TChartLayout::TimeTitle).front().rotated);
    QCOMPARE(TextsOf(layout, TChartLayout::HopTitle).size(), 1);
    QVERIFY(layout.plot.height() >= 20);

    // Time labels: 0 and whole multiples of a 1-2-5 step, at least two.
    QVERIFY(IsOneTwoFive(layout.timeStep));
    const QList<TChartLayout::Text> times = TextsOf(layout, TChartLayout::TimeLabel);
    QVERIFY(times.size() >= 2);
    for (int i = 0; i < times.size(); ++i) QCOMPARE(times[i].text, QString::number(i * layout.timeStep));
    QVERIFY(layout.timeTop >= (hops > 0 ? 3000 : 0));

    // Hop labels: the first and the last, and otherwise only every k-th hop.
    const QList<TChartLayout::Text> labels = TextsOf(layout, TChartLayout::HopLabel);
    if (hops > 0) {
      QVERIFY(IsOneTwoFive(layout.hopStep));
      QCOMPARE(labels.front().text, QStringLiteral("1"));
      QCOMPARE(labels.back().text, QString::number(hops));
      for (const TChartLayout::Text& label : labels) {
        const int hop = label.text.toInt();
        QVERIFY2(hop == 1 || hop == hops || hop % layout.hopStep == 0, qPrintable(label.text));
      }
      // Every hop is labelled when there is room for it.
      if (hops == 5) QCOMPARE(labels.size(), 5);
    } else {
      QVERIFY(labels.isEmpty());
    }

    // Marks: only for answered hops, with their own address; at the default
    // size the highest bar's mark is there.
    const QList<TChartLayout::Text> marks = TextsOf(layout, TChartLayout::Mark);
    for (const TChartLayout::Text& mark : marks) {
      QCOMPARE(mark.text, Address(mark.hop));
      QVERIFY(mark.rect.bottom() <= layout.TimeToY(w.chtLog->PointValue(TTraceChart::Maximum, mark.hop)) -
                                        TTraceChart::ArrowLength + 0.5);
    }
    if (hops > 0 && window.height() == 433) {
      QVERIFY(!marks.isEmpty());
      QCOMPARE(marks.back().hop, hops - 1);
    }
    const QString leaderFault = LeaderFault(layout, *w.chtLog);
    QVERIFY2(leaderFault.isEmpty(), qPrintable(leaderFault));

    // Every hop without answers is marked in its column, and no other.
    std::vector<int> unanswered;
    for (int i = 0; i < hops; ++i) {
      if (!Answered(i)) unanswered.push_back(i);
    }
    QCOMPARE(static_cast<std::size_t>(layout.silent.size()), unanswered.size());
    for (std::size_t i = 0; i < unanswered.size(); ++i) {
      const TChartLayout::Silent& mark = layout.silent[static_cast<qsizetype>(i)];
      QCOMPARE(mark.hop, unanswered[i]);
      QVERIFY(mark.band.width() >= 1 && mark.band.height() >= 1);
      QVERIFY(layout.plot.contains(mark.band));
      QVERIFY(layout.GroupRect(mark.hop).adjusted(-0.5, 0, 0.5, 0).contains(mark.band));
      if (!mark.cross.isEmpty()) QVERIFY(mark.band.contains(mark.cross));
    }
    // At 5 and 30 hops the columns are wide enough for the cross.
    if (hops == 5 || hops == 30) {
      for (const TChartLayout::Silent& mark : layout.silent) QVERIFY(!mark.cross.isEmpty());
    }

    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/chart-%1x%2-%3-hops.png")
                             .arg(window.width())
                             .arg(window.height())
                             .arg(hops);
    QVERIFY(w.grab().save(file));
    qInfo("screenshot: %s (chart %d x %d)", qPrintable(file), layout.size.width(), layout.size.height());
  }

  // A text the chart cannot fit whole is left out rather than cut.
  void narrowChartLeavesTextsOutInsteadOfCuttingThem() {
    for (const QSize size : {QSize(120, 112), QSize(459, 40), QSize(60, 30), QSize(459, 0)}) {
      TTraceChart chart;
      chart.resize(size);
      chart.SetMarkTextSource([](int index) { return Address(index).toStdString(); });
      for (int i = 0; i < 30; ++i) {
        const QString label = QString::number(i + 1);
        chart.AppendPoint(TTraceChart::Minimum, i * 10, label);
        chart.AppendPoint(TTraceChart::Maximum, i * 100, label);
        chart.AppendPoint(TTraceChart::Average, i * 50, label);
      }
      QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
      QPainter painter(&image);
      const TChartLayout layout = chart.Draw(painter);
      const QString fault = LayoutFault(layout);
      QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("%1x%2: ").arg(size.width()).arg(size.height()) + fault));
    }
  }

  // Marks with long texts over a falling staircase of bars: a lower mark
  // that would sit across the line of a higher one is left out.
  void noMarkLiesAcrossTheLineOfAnother_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("fall");
    for (const QSize size : {QSize(459, 112), QSize(467, 61), QSize(900, 300), QSize(300, 200)}) {
      for (int hops : {5, 10, 30, 255}) {
        for (int fall : {1, 3, 8, 20}) {
          const QByteArray name = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height()) + ", " +
                                  QByteArray::number(hops) + " hops, " + QByteArray::number(fall) + " % a step";
          QTest::newRow(name.constData()) << size << hops << fall;
        }
      }
    }
  }
  void noMarkLiesAcrossTheLineOfAnother() {
    QFETCH(QSize, size);
    QFETCH(int, hops);
    QFETCH(int, fall);
    TTraceChart chart;
    chart.resize(size);
    chart.SetMarkTextSource([](int index) { return "router-" + Address(index).toStdString() + ".lab"; });
    double value = 3000;
    for (int i = 0; i < hops; ++i) {
      const QString label = QString::number(i + 1);
      // Highest in the middle, falling to both sides.
      const double maximum = value * std::pow(1 - fall / 100.0, std::abs(i - hops / 2));
      chart.AppendPoint(TTraceChart::Minimum, maximum / 3, label);
      chart.AppendPoint(TTraceChart::Maximum, maximum, label);
      chart.AppendPoint(TTraceChart::Average, maximum / 2, label);
    }
    QImage image(size, QImage::Format_ARGB32);
    QPainter painter(&image);
    const TChartLayout layout = chart.Draw(painter);
    if (size.height() >= 112) QVERIFY(!TextsOf(layout, TChartLayout::Mark).isEmpty());
    const QString fault = LeaderFault(layout, chart);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString textFault = LayoutFault(layout);
    QVERIFY2(textFault.isEmpty(), qPrintable(textFault));
  }

  // The turned title, turned back, is pixel for pixel what its font draws
  // upright at a whole pixel: as crisp as any other text of the chart.
  void turnedTitleIsAsCrispAsUprightText() {
    for (const QSize size : {QSize(459, 112), QSize(467, 61), QSize(300, 200)}) {
      TTraceChart chart;
      chart.resize(size);
      AppendThree(chart);
      // As the screen gets it.
      const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
      const TChartLayout layout = chart.LastLayout();
      QCOMPARE(layout.size, size);
      const QList<TChartLayout::Text> titles = TextsOf(layout, TChartLayout::TimeTitle);
      QCOMPARE(titles.size(), 1);
      const TChartLayout::Text& title = titles.front();
      const QImage turnedBack =
          image.copy(title.rect.toAlignedRect()).transformed(QTransform().rotate(90)).convertToFormat(QImage::Format_RGB32);
      QVERIFY(Inked(turnedBack) > 10);

      // The title drawn upright, with room around it to find where it sits.
      const QColor background = chart.palette().color(QPalette::Window);
      const int margin = 4;
      QImage upright(turnedBack.size() + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
      upright.fill(background);
      QPainter text(&upright);
      text.setFont(title.font);
      text.setPen(QColor(0, 0, 255));
      const QFontMetricsF metrics(title.font);
      text.drawText(QPointF(margin, margin + std::round(metrics.ascent())), title.text);
      text.end();
      bool found = false;
      for (int dy = 0; dy <= 2 * margin && !found; ++dy) {
        for (int dx = 0; dx <= 2 * margin && !found; ++dx) {
          found = upright.copy(QRect(QPoint(dx, dy), turnedBack.size())) == turnedBack;
        }
      }
      QVERIFY2(found, qPrintable(QStringLiteral("at %1x%2 the turned title is not its upright text's pixels")
                                     .arg(size.width())
                                     .arg(size.height())));
    }
  }

  void hoveringAHopShowsItsTimesAddressAndName() {
    TfrmTrace& w = fixture_->NewWindow();
    fixture_->QuickRuns(w);
    w.chkResolveAddress->setChecked(true);
    QTest::mouseClick(w.chkShowGraph, Qt::LeftButton);
    w.edtHost->setText(QStringLiteral("dest.test"));
    w.btnTrace->click();
    QCOMPARE(w.chtLog->PointCount(TTraceChart::Maximum), 3);
    w.chtLog->repaint();

    const QRectF group = w.chtLog->LastLayout().GroupRect(1);
    const QPoint inside = group.center().toPoint();
    QCOMPARE(w.chtLog->HopAt(inside), 1);
    QCOMPARE(w.chtLog->HopAt(QPointF(w.chtLog->LastLayout().plot.left() - 5, group.center().y())), -1);
    QHelpEvent help(QEvent::ToolTip, inside, w.chtLog->mapToGlobal(inside));
    QCoreApplication::sendEvent(w.chtLog, &help);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), testwait::kLimitMs);
    QCOMPARE(QToolTip::text(), QStringLiteral("转发 2\n最小值 2 ms\n最大值 2 ms\n平均值 2 ms\n应答 1/1\n10.9.0.2 (gw2.test)"));
    QVERIFY(QDir().mkpath(QStringLiteral(HALVORO_SCREENSHOTS)));
    const QString file = QStringLiteral(HALVORO_SCREENSHOTS "/chart-tooltip.png");
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("QTipLabel")) QVERIFY(QTest::qWaitForWindowExposed(top, testwait::kLimitMs));
    }
    w.repaint();
    QVERIFY(w.screen()->grabWindow(0).save(file));
    qInfo("screenshot: %s", qPrintable(file));
    QToolTip::hideText();
  }

  // A hop that got no answer tells why; one whose mark was left out still
  // tells its address.
  void hoverTellsWhatTheMarksLeaveOut() {
    TfrmTrace& w = fixture_->NewWindow();
    fixture_->QuickRuns(w);
    fakeicmp::SetScript(2, {fakeicmp::Failure(11010)});
    QTest::mouseClick(w.chkShowGraph, Qt::LeftButton);
    w.edtHost->setText(QStringLiteral("dest.test"));
    w.btnTrace->click();
    const std::string message = w.Run().LastSummary().Hops.at(1).HopMessage;
    QVERIFY(!message.empty());
    QVERIFY(w.chtLog->HopToolTip(1).endsWith(QStringLiteral("\n应答 0/%1\n").arg(w.PingQueries()) +
                                             QString::fromStdString(message)));
    // The hop is marked as one without answers.
    w.chtLog->repaint();
    QCOMPARE(w.chtLog->LastLayout().silent.size(), 1);
    QCOMPARE(w.chtLog->LastLayout().silent.front().hop, 1);
    QVERIFY(w.chtLog->HopToolTip(0).endsWith(QStringLiteral("\n10.9.0.1")));

    Fill(w, 255);
    w.chtLog->SetHopDetailsSource([](int index) {
      TTraceChart::HopDetails details;
      details.Address = Address(index).toStdString();
      return details;
    });
    w.chtLog->repaint();
    QSet<int> marked;
    for (const TChartLayout::Text& mark : TextsOf(w.chtLog->LastLayout(), TChartLayout::Mark)) marked.insert(mark.hop);
    int skipped = -1;
    for (int hop = 0; hop < 255 && skipped < 0; ++hop) {
      if (!w.Run().HopAddresses[static_cast<std::size_t>(hop)].empty() && !marked.contains(hop)) skipped = hop;
    }
    QVERIFY(skipped >= 0);
    const QPoint over = w.chtLog->LastLayout().GroupRect(skipped).center().toPoint();
    QCOMPARE(w.chtLog->HopAt(over), skipped);
    const QString tip = w.chtLog->HopToolTip(skipped);
    QVERIFY(tip.startsWith(QStringLiteral("转发 %1\n").arg(skipped + 1)));
    QVERIFY(tip.endsWith(QLatin1Char('\n') + Address(skipped)));
  }
};

QTEST_MAIN(ChartLayoutTest)
#include "ChartLayoutTest.moc"
