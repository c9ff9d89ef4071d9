/*
 * Keeps the measured points of three series and paints them as grouped bars. Layout first works
 * out, from the widget's size, the points and the measured texts, where everything goes; Draw then
 * only turns that layout into pixels. paintEvent keeps the layout it drew in last_, and HopAt and
 * the tooltip read it, so hit testing matches what is on the screen. Changing the points only
 * schedules a repaint. Measured texts and the turned title are kept in mutable caches between
 * drawings, which is why const methods can fill them.
 */
#include "ui/TraceChart.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// How one series looks. The title is the untranslated source text; SeriesTitle passes it through
// tr.
struct SeriesLook {
  const char* title;
  QColor color;
};

// Indexed by series number, so the rows must stay in the order of the Series enum.
// QT_TRANSLATE_NOOP only marks the titles for extraction: translating them here would happen
// during static initialisation, before a translator can be installed.
const SeriesLook kLooks[TTraceChart::SeriesCount] = {
    {QT_TRANSLATE_NOOP("TTraceChart", "最小值"), QColor(0, 128, 0)},
    {QT_TRANSLATE_NOOP("TTraceChart", "最大值"), QColor(255, 0, 0)},
    {QT_TRANSLATE_NOOP("TTraceChart", "平均值"), QColor(0, 0, 255)},
};

const QColor kTitleColor(0, 0, 255);
const QColor kMarkFill(255, 255, 225);
const QColor kGridColor(224, 224, 224);

constexpr double kPad = 2;        // around the whole chart
constexpr double kTick = 3;       // length of an axis tick
constexpr double kGap = 4;        // least room between two texts side by side
constexpr double kSwatch = 8;     // a legend colour box
constexpr double kBarShare = 0.7; // of a hop's width, for its three bars
constexpr double kNoTime = 5;     // top of the time axis while every time is 0
constexpr int kSeries = TTraceChart::SeriesCount;

// Only the weight comes from the widget's font. Family and pixel size are fixed, so the axis
// titles keep their size when the label font grows.
QFont TitleFont(const QFont& base) {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(base.weight());
  return font;
}

// Rounds to the nearest whole number, halves away from zero: 2.5 becomes "3" and 0.4 becomes "0".
QString Milliseconds(double ms) { return QString::number(static_cast<qint64>(std::llround(ms))); }

// Steps of 1, 2 and 5 times a power of ten, from 1 upwards.
double NextStep(double step) {
  // The small addend keeps an exact power of ten in its own decade when log10 comes out a hair too
  // low. For 20 the power is 10 and the factor 2, so the next step is 50; for 50 the factor is 5
  // and the result 100.
  const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double factor = step / power;
  if (factor < 1.5) return 2 * power;
  if (factor < 3.5) return 5 * power;
  return 10 * power;
}

// Each box grows by half the gap on every side, so the boxes touch when less than `gap` lies
// between them both across and down. Boxes exactly `gap` apart do not touch, because QRectF does
// not count shared edges as an intersection.
bool Touches(const QRectF& a, const QRectF& b, double gap) {
  return a.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2).intersects(b.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2));
}

// A line one pixel wide (an empty one for a mark that sits on its bar) that
// runs through a box or along its edge.
bool Crosses(const QRectF& line, const QRectF& box) {
  // An empty line is not drawn, so it cannot cross anything.
  if (line.height() <= 0) return false;
  return line.right() > box.left() && line.left() < box.right() && line.bottom() > box.top() &&
         line.top() < box.bottom();
}

const QColor kSilentBand(200, 200, 200);
const QColor kSilentCross(90, 90, 90);

}  // namespace

// Starts at y = 0 rather than at the top of the plot, so that the marks standing in the upper
// margin belong to the column too.
QRectF TChartLayout::GroupRect(int hop) const {
  const double width = GroupWidth();
  return QRectF(plot.left() + hop * width, 0, width, plot.bottom());
}

double TChartLayout::BarWidth() const { return GroupWidth() * kBarShare / kSeries; }

// `series` may be fractional, and kSeries gives the right edge of the last bar. With the plot at
// 50 and groups 20 wide, hop 1 starts at 70 and its bars at 73; BarEdge(1, 1.5) is 73 + 7 = 80,
// the centre of the group.
double TChartLayout::BarEdge(int hop, double series) const {
  const double group = GroupWidth();
  return plot.left() + hop * group + group * (1 - kBarShare) / 2 + series * BarWidth();
}

// Times outside the axis are clamped to its ends. With the bottom at 100, a height of 80 and a top
// of 200 ms, 50 ms lies at 100 - 0.25 * 80 = 80. A top of 0 puts every time on the bottom line
// instead of dividing by zero.
double TChartLayout::TimeToY(double ms) const {
  return plot.bottom() - (timeTop > 0 ? std::clamp(ms / timeTop, 0.0, 1.0) : 0.0) * plot.height();
}

TTraceChart::TTraceChart(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Qt does not erase the widget before painting with this attribute, so Draw has to fill the
  // whole area itself. Without that fill old pixels would stay visible.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAutoFillBackground(false);
}

// An unknown series number is ignored.
void TTraceChart::ClearSeries(int series) {
  if (series < 0 || series >= SeriesCount) return;
  values_[series].clear();
  // Drops the labels that no remaining series reaches. After clearing a series of 10 points while
  // the others hold 7, seven labels are left. This keeps categories_ as long as the longest
  // series.
  categories_.resize(std::min<qsizetype>(categories_.size(), Hops()));
  update();
}

void TTraceChart::AppendPoint(int series, double value, const QString& label) {
  if (series < 0 || series >= SeriesCount) return;
  values_[series].append(value);
  // Only the series that first reaches an index names that hop; labels given by the other series
  // for the same index are ignored. update() merges repeated requests, so adding many points in a
  // row leads to one repaint.
  if (values_[series].size() > categories_.size()) categories_.append(label);
  update();
}

int TTraceChart::Hops() const {
  qsizetype longest = 0;
  for (const QList<double>& values : values_) longest = std::max(longest, values.size());
  return static_cast<int>(longest);
}

double TTraceChart::Largest() const {
  // Starting at 0 makes the result 0 for an empty chart and keeps negative values from lowering
  // it.
  double largest = 0;
  for (const QList<double>& values : values_) {
    for (double value : values) largest = std::max(largest, value);
  }
  return largest;
}

int TTraceChart::PointCount(int series) const {
  return series >= 0 && series < SeriesCount ? static_cast<int>(values_[series].size()) : 0;
}

// A missing point reads as 0.0, just like a measured zero; PointCount tells the two apart.
// HopToolTip relies on this when one series is shorter than the others.
double TTraceChart::PointValue(int series, int index) const {
  if (series < 0 || series >= SeriesCount || index < 0 || index >= values_[series].size()) return 0.0;
  return values_[series][index];
}

QString TTraceChart::SeriesTitle(int series) const {
  return series >= 0 && series < SeriesCount ? tr(kLooks[series].title) : QString();
}

QColor TTraceChart::SeriesColor(int series) const {
  return series >= 0 && series < SeriesCount ? kLooks[series].color : QColor();
}

// Lays out the chart without marks, so the mark source is not called for it. Marks do not
// influence the axis, so the value equals the one a drawing would use.
double TTraceChart::ValueAxisTop() const { return Layout(false).timeTop; }

// Returns the prepared text, laying it out on first use. The reference points into the hash, and a
// later call that adds a text may move or clear the entries, so use it before calling Get again.
const TTraceChart::TextCache::Entry& TTraceChart::TextCache::Get(const QString& text) {
  auto found = texts.constFind(text);
  if (found != texts.constEnd()) return *found;
  // Bounds the memory by dropping everything at once; the texts still in use are prepared again
  // when next asked for.
  if (texts.size() > 4096) texts.clear();
  Entry entry;
  entry.text.setText(text);
  // Without this Qt guesses the format, and a text that looks like markup would be drawn as rich
  // text.
  entry.text.setTextFormat(Qt::PlainText);
  entry.text.prepare(QTransform(), font);
  // Takes the wider of the two measurements, rounded up to whole pixels, so that a box made from
  // it holds the text by either measure.
  entry.advance = std::ceil(std::max(QFontMetricsF(font).horizontalAdvance(text), entry.text.size().width()));
  return *texts.insert(text, entry);
}

// One cache serves the widget's own font and the other any different font, here the title font. A
// cache whose font has changed is emptied, so entries measured with the old font are never used
// for the new one.
TTraceChart::TextCache& TTraceChart::CacheFor(const QFont& font) const {
  TextCache& cache = font == this->font() ? labelTexts_ : titleTexts_;
  if (cache.font != font) {
    cache.font = font;
    cache.texts.clear();
  }
  return cache;
}

// Places the text by its prepared size, centred vertically; without a right or centre flag it
// starts at the left edge. The painter gets the font the text was prepared with, since another
// font would make QStaticText lay itself out again.
void TTraceChart::DrawText(QPainter& painter, const TChartLayout::Text& text, Qt::Alignment alignment) const {
  const QStaticText& prepared = CacheFor(text.font).Get(text.text).text;
  const QSizeF size = prepared.size();
  double x = text.rect.left();
  if (alignment & Qt::AlignRight) x = text.rect.right() - size.width();
  if (alignment & Qt::AlignHCenter) x = text.rect.center().x() - size.width() / 2;
  const double y = text.rect.center().y() - size.height() / 2;
  painter.setFont(text.font);
  painter.drawStaticText(QPointF(x, y), prepared);
}

// The title drawn upright, as crisp as any text, and turned a quarter left
// pixel by pixel: a font turned before drawing loses its hinting and reads
// smudged at this size. It is drawn at a whole pixel (its baseline too) on
// the chart's own background, so that its glyphs are blended exactly as the
// upright texts' are.
const QImage& TTraceChart::RotatedTitle(const TChartLayout::Text& text, qreal ratio) const {
  const QColor background = palette().color(QPalette::Window);
  // The key holds everything that changes the pixels: text, font, pixel ratio, box size and
  // background. A new palette or a screen with another scale therefore forces a new image.
  const QString key = text.text + QLatin1Char('|') + text.font.key() + QLatin1Char('|') + QString::number(ratio) +
                      QLatin1Char('|') + QString::number(text.rect.width()) + QLatin1Char('x') +
                      QString::number(text.rect.height()) + QLatin1Char('|') + background.name();
  if (key == rotatedTitleKey_ && !rotatedTitle_.isNull()) return rotatedTitle_;
  // The box in the layout is already turned, so its height is the length of the upright image. A
  // box 13 wide and 30 high at ratio 1.5 gives an image of 45 by 20 pixels, which turns into 20 by
  // 45.
  const QSize upright(static_cast<int>(std::ceil(text.rect.height() * ratio)),
                      static_cast<int>(std::ceil(text.rect.width() * ratio)));
  QImage image(upright, QImage::Format_RGB32);
  image.fill(background);
  {
    // The inner scope ends the painter before the image is transformed.
    QPainter painter(&image);
    painter.scale(ratio, ratio);
    painter.setPen(kTitleColor);
    painter.setFont(text.font);
    const QFontMetricsF metrics(text.font);
    const double length = text.rect.height(), thickness = text.rect.width();
    const double x = std::round((length - metrics.horizontalAdvance(text.text)) / 2);
    const double baseline = std::round((thickness - metrics.height()) / 2 + metrics.ascent());
    painter.drawText(QPointF(std::max(0.0, x), baseline), text.text);
  }
  rotatedTitle_ = image.transformed(QTransform().rotate(-90));
  // Makes the image count as its logical size again, so that Draw can place it at the corner of
  // its box without scaling it.
  rotatedTitle_.setDevicePixelRatio(ratio);
  rotatedTitleKey_ = key;
  return rotatedTitle_;
}

// Hop labels: every k-th hop, the first and the last always, none touching,
// none beyond `rightmost`.
void TTraceChart::PlaceHopLabels(TChartLayout& layout, double labelRow, double line, double hopLabelWidth,
                                 double rightmost) const {
  TextCache& labels = CacheFor(font());
  const double plotLeft = layout.plot.left();
  const int hops = layout.hops;
  const double group = layout.GroupWidth();
  if (hops <= 0) return;
  // Finds the smallest step whose labels have room. With groups 8 wide and labels 14 wide, 18
  // pixels are needed: 1 gives 8, 2 gives 16, 5 gives 40, so k is 5. The limit of `hops` ends the
  // search even when the groups have no width.
  int k = 1;
  while (k < hops && k * group < hopLabelWidth + kGap) k = static_cast<int>(NextStep(k));
  layout.hopStep = k;
  const double leftmost = plotLeft - kTick + 1;
  auto labelRect = [&](int hop) {
    const double w = labels.Advance(categories_.value(hop));
    const double centre = plotLeft + (hop + 0.5) * group;
    // Labels near the ends are pushed inwards. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires; a label too wide for the row then sticks out
    // on the right and is skipped below.
    const double left = std::clamp(std::round(centre - w / 2), leftmost, std::max(leftmost, rightmost - w));
    return QRectF(left, labelRow, w, line);
  };
  // The order is the priority, as a label gives way to those placed before it. For 12 hops and k =
  // 5 it is index 0, 11, 4, 9: the first, the last, then the fifth and the tenth. The last hop
  // thus yields only to the first.
  QList<int> order{0};
  if (hops > 1) order.append(hops - 1);
  for (int hop = k - 1; hop < hops - 1; hop += k) {
    if (hop > 0) order.append(hop);
  }
  QList<QRectF> placed;
  QList<TChartLayout::Text> shown;
  for (int hop : order) {
    const QRectF rect = labelRect(hop);
    if (rect.left() < leftmost || rect.right() > rightmost + 0.5) continue;
    if (std::any_of(placed.begin(), placed.end(), [&](const QRectF& other) { return Touches(rect, other, kGap); }))
      continue;
    placed.append(rect);
    shown.append({TChartLayout::HopLabel, rect, categories_.value(hop), font(), false, hop});
  }
  // Placed by priority, but handed on from left to right.
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.hop < b.hop; });
  layout.texts.append(shown);
}

// Marks above the maximum bars, the highest bar first.
void TTraceChart::PlaceMarks(TChartLayout& layout, double line) const {
  if (!markText_ || layout.hops <= 0) return;
  TextCache& labels = CacheFor(font());
  const double plotLeft = layout.plot.left();
  const double width = layout.size.width();
  QList<QString> texts;
  // The source is asked once for each maximum point, in hop order, before anything is sorted. An
  // empty answer means no mark for that hop.
  for (int hop = 0; hop < values_[Maximum].size(); ++hop) texts.append(QString::fromStdString(markText_(hop)));
  QList<int> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps the earlier hop first between equal bars, so the choice of marks does
  // not change from one drawing to the next.
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return values_[Maximum][a] > values_[Maximum][b]; });
  QList<TChartLayout::Text> marks;
  for (int hop : order) {
    if (texts[hop].isEmpty()) continue;
    const double w = labels.Advance(texts[hop]) + 4, h = line + 2;
    // Besides skipping marks that cannot fit, this guarantees that the lower bound of the clamp
    // below does not exceed the upper one.
    if (w > width - plotLeft - kPad) continue;
    const double centre = layout.BarEdge(hop, 1.5);
    const double barTop = std::round(layout.TimeToY(values_[Maximum][hop]));
    const double tip = layout.TimeToY(values_[Maximum][hop]) - ArrowLength;
    const QRectF box(std::clamp(std::round(centre - w / 2), plotLeft, width - kPad - w), std::round(tip - h), w, h);
    if (box.top() < 0) continue;
    const QRectF leader(std::round(centre), box.bottom(), 1, std::max(0.0, barTop - box.bottom()));
    // Checked both ways: the new line must not run through a placed box, nor a placed line through
    // the new box. Two lines may stand close together.
    const bool clear = std::none_of(marks.begin(), marks.end(), [&](const TChartLayout::Text& other) {
      return Touches(box, other.rect, 2) || Crosses(leader, other.rect) || Crosses(other.leader, box);
    });
    if (!clear) continue;
    TChartLayout::Text mark{TChartLayout::Mark, box, texts[hop], font(), false, hop};
    mark.leader = leader;
    marks.append(mark);
  }
  std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.hop < b.hop; });
  layout.texts.append(marks);
}

// The hops without any answer: a band where their bars would stand, and a
// cross at its foot when the band is wide enough to hold one.
void TTraceChart::PlaceSilent(TChartLayout& layout) const {
  // Without a source no hop is treated as silent, and a plot under a pixel high has no room for a
  // band.
  if (!answered_ || layout.plot.height() < 1) return;
  const QRectF& plot = layout.plot;
  const int points = static_cast<int>(values_[Maximum].size());
  for (int hop = 0; hop < points; ++hop) {
    if (answered_(hop)) continue;
    const double left = std::round(layout.BarEdge(hop, 0));
    // At least one pixel wide, so that a silent hop still shows when the groups are very narrow.
    const double right = std::max(left + 1, std::round(layout.BarEdge(hop, kSeries)));
    TChartLayout::Silent silent;
    silent.hop = hop;
    silent.band = QRectF(left, plot.top(), right - left, plot.bottom() - plot.top());
    // The cross is at most 7 pixels, and smaller in a narrow band or a low plot; under 5 it is
    // left out and its rectangle stays empty, which Draw checks. In a band from 100 to 112 the
    // side is 7 and the cross starts at round(102.5) = 103.
    const double side = std::min({right - left, 7.0, plot.height() - 1});
    if (side >= 5) {
      const double crossLeft = std::round((left + right - side) / 2);
      silent.cross = QRectF(crossLeft, plot.bottom() - 1 - side, side, side);
    }
    layout.silent.append(silent);
  }
}

// Works from the outside in: the vertical split, the time scale, the columns left of the plot,
// then the plot itself. The order matters, because the width of the time labels depends on the
// step, and the step on the plot's height. The Place methods need the finished plot and time
// scale.
TChartLayout TTraceChart::Layout(bool askMarks) const {
  TChartLayout layout;
  layout.size = size();
  layout.hops = Hops();
  const double width = layout.size.width(), height = layout.size.height();
  const QFontMetricsF metricsOfLabels(font());
  const QFontMetricsF metricsOfTitles(TitleFont(font()));
  TextCache& labels = CacheFor(font());
  TextCache& titles = CacheFor(TitleFont(font()));
  const double line = std::ceil(metricsOfLabels.height());
  const double titleLine = std::ceil(metricsOfTitles.height());
  const QString hopTitle = tr("转发");
  const QString timeTitle = tr("毫秒");
  const double hopTitleWidth = titles.Advance(hopTitle);

  // Vertically: half a label above the plot for its top label; under it the
  // ticks, the hop labels and the hop axis' title, which moves to the end of
  // the label row when the chart is too low for a row of its own.
  const double above = std::ceil(line / 2) + kPad;
  // The title gets its own row only if three label lines remain for the plot. With both line
  // heights 13 the fixed parts take 9 + 31 = 40, so the chart must be at least 79 high.
  const bool titleRow = height - above - (kTick + line + titleLine + kPad) >= 3 * line;
  const double below = kTick + line + (titleRow ? titleLine : 0) + kPad;
  const double plotTop = above;
  const double plotBottom = std::max(plotTop, height - below);
  const double plotHeight = plotBottom - plotTop;

  // The time axis: room above the largest bar for its mark (which may use the
  // margin above the plot), then the smallest 1-2-5 step whose labels keep a
  // pixel between them. The top need not carry a label.
  const double markRoom = line + 2 + ArrowLength - above;
  // Times below kNoTime also get this top, so it is never zero and the divisions by it hold.
  double top = std::max(Largest(), kNoTime);
  // Stretches the axis so that the largest bar ends markRoom below the top. For 100 ms, a plot 80
  // high and a room of 26, the top is 100 * 80 / 54, about 148, and the bar is 54 high. Low plots
  // skip this, as the marks would take half the height or more.
  if (layout.hops > 0 && plotHeight > 2 * markRoom) top = top * plotHeight / (plotHeight - markRoom);
  // In the same example labels 13 high need 14 pixels: 20 ms gives about 11, 50 ms gives 27, so
  // the step is 50. Testing the step against the top ends the loop when the plot has no height.
  double step = 1;
  while (plotHeight * step / top < line + 1 && step < top) step = NextStep(step);
  layout.timeTop = top;
  layout.timeStep = step;
  const bool everyTimeLabel = plotHeight * step / top >= line + 1;

  // Horizontally: the legend, the time axis' title, its labels, the plot.
  double x = kPad;
  double legendWidth = 0;
  for (int s = 0; s < SeriesCount; ++s) legendWidth = std::max(legendWidth, labels.Advance(SeriesTitle(s)));
  legendWidth += kSwatch + 3;
  // All or nothing: the legend needs room for every line, and when it is left out the columns
  // after it move left.
  if (kSeries * line <= height - 2 * kPad && x + legendWidth + kGap < width) {
    const double legendTop = std::floor((height - kSeries * line) / 2);
    for (int s = 0; s < SeriesCount; ++s) {
      const double y = legendTop + s * line;
      layout.swatches.append(QRectF(x, y + std::floor((line - kSwatch) / 2), kSwatch, kSwatch));
      layout.texts.append({TChartLayout::Legend, QRectF(x + kSwatch + 3, y, legendWidth - kSwatch - 3, line),
                           SeriesTitle(s), font()});
    }
    x += legendWidth + kGap + 2;
  }

  const double timeTitleLength = titles.Advance(timeTitle);
  if (timeTitleLength <= height - 2 * kPad) {
    // Centred on the plot, or on the whole chart when the plot is shorter than the title. The
    // surrounding test keeps the bounds of the clamp in order.
    const double middle = plotHeight >= timeTitleLength ? (plotTop + plotBottom) / 2 : height / 2;
    const double y = std::clamp(middle - timeTitleLength / 2, kPad, height - kPad - timeTitleLength);
    layout.texts.append({TChartLayout::TimeTitle, QRectF(x, std::floor(y), titleLine, timeTitleLength), timeTitle,
                         TitleFont(font()), true});
    // The title stands upright, so it takes up its line height in width.
    x += titleLine + 2;
  }

  QList<double> ticks;
  // The small tolerance keeps a last tick that equals the top despite rounding.
  for (double ms = 0; ms <= top + 1e-9; ms += step) ticks.append(ms);
  // The step search ended without enough room, so only the zero on the axis is labelled.
  if (!everyTimeLabel) ticks = {0};
  double labelsWidth = 0;
  for (double ms : ticks) labelsWidth = std::max(labelsWidth, labels.Advance(Milliseconds(ms)));
  const double labelsLeft = x;
  x += labelsWidth + 1 + kTick;

  // The last hop label is centred on its bars; the plot leaves room for half
  // of it, or for the hop axis' title at the end of the label row.
  const QString widestHop = categories_.isEmpty() ? QStringLiteral("0") : categories_.back();
  double hopLabelWidth = 0;
  for (const QString& label : categories_) hopLabelWidth = std::max(hopLabelWidth, labels.Advance(label));
  if (categories_.isEmpty()) hopLabelWidth = labels.Advance(widestHop);
  // With no row of its own, the hop title shares the label row, and the plot must end early enough
  // for both the title and half a label.
  const double rightRoom = titleRow ? std::ceil(hopLabelWidth / 2) : hopTitleWidth + kGap + std::ceil(hopLabelWidth / 2);
  const double plotLeft = std::floor(x);
  const double plotRight = std::max(plotLeft, width - kPad - rightRoom);
  layout.plot = QRectF(plotLeft, plotTop, plotRight - plotLeft, plotHeight);

  for (double ms : ticks) {
    const double y = layout.TimeToY(ms);
    layout.texts.append({TChartLayout::TimeLabel,
                         QRectF(labelsLeft, std::round(y - line / 2), labelsWidth, line), Milliseconds(ms), font()});
  }

  // The hop axis' title: centred under the plot, or at the end of the label row.
  const double labelRow = plotBottom + kTick;
  const QRectF hopTitleRect = titleRow ? QRectF(std::round(layout.plot.center().x() - hopTitleWidth / 2),
                                                labelRow + line, hopTitleWidth, titleLine)
                                       : QRectF(width - kPad - hopTitleWidth, labelRow, hopTitleWidth, titleLine);
  if (hopTitleRect.left() >= plotLeft && hopTitleRect.bottom() <= height)
    layout.texts.append({TChartLayout::HopTitle, hopTitleRect, hopTitle, TitleFont(font())});

  // The last argument is where the labels must end: the margin, or the start of the title when
  // both share the row.
  PlaceHopLabels(layout, labelRow, line, hopLabelWidth, titleRow ? width - kPad : hopTitleRect.left() - kGap);
  if (askMarks) PlaceMarks(layout, line);
  PlaceSilent(layout);
  // Whatever the chart is too small for stays out, rather than being cut.
  const QRectF whole(QPointF(0, 0), QSizeF(layout.size));
  // Compares the whole box of each text with the chart. A time label removed here also loses its
  // grid line and tick, since Draw derives both from the label.
  layout.texts.removeIf([&whole](const TChartLayout::Text& text) { return !whole.contains(text.rect); });
  if (std::none_of(layout.texts.begin(), layout.texts.end(),
                   [](const TChartLayout::Text& text) { return text.kind == TChartLayout::Legend; }))
    layout.swatches.clear();
  return layout;
}

// Paints from back to front: background, grid and axes, silent bands, bars, then texts and marks.
// It leaves last_ alone, so drawing into a picture or on a printer does not disturb hit testing,
// and it restores the painter's state at the end.
TChartLayout TTraceChart::Draw(QPainter& painter) const {
  TChartLayout layout = Layout(true);
  const QRectF plot = layout.plot;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(QPoint(0, 0), layout.size), palette().color(QPalette::Window));
  painter.setFont(font());

  // Grid and axes.
  for (const TChartLayout::Text& text : layout.texts) {
    if (text.kind != TChartLayout::TimeLabel) continue;
    const double y = std::round(text.rect.center().y());
    painter.setPen(kGridColor);
    // No grid line at the bottom, where the axis itself runs.
    if (y < plot.bottom()) painter.drawLine(QPointF(plot.left() + 1, y), QPointF(plot.right(), y));
    painter.setPen(Qt::black);
    painter.drawLine(QPointF(plot.left() - kTick, y), QPointF(plot.left(), y));
  }
  painter.setPen(Qt::black);
  painter.drawLine(plot.topLeft(), plot.bottomLeft());
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());

  // Hops without answers: a hatched band (a plain one where it is too narrow
  // for the hatching to show), under the marks' lines and boxes.
  painter.setPen(Qt::NoPen);
  for (const TChartLayout::Silent& silent : layout.silent) {
    painter.setBrush(QBrush(kSilentBand, silent.band.width() >= 4 ? Qt::BDiagPattern : Qt::Dense4Pattern));
    painter.drawRect(silent.band);
    if (silent.cross.isEmpty()) continue;
    painter.setPen(QPen(kSilentCross, 1));
    // Lines include their end points, so the far edges are pulled in by one pixel to stay inside
    // the box.
    const QRectF c = silent.cross.adjusted(0, 0, -1, -1);
    painter.drawLine(c.topLeft(), c.bottomRight());
    painter.drawLine(c.bottomLeft(), c.topRight());
    // Without this the next band would get an outline.
    painter.setPen(Qt::NoPen);
  }
  painter.setBrush(Qt::NoBrush);

  // Bars: three side by side in the middle 70 % of each hop's width.
  const double group = layout.GroupWidth();
  const double bar = layout.BarWidth();
  for (int s = 0; s < SeriesCount; ++s) {
    const QColor color = kLooks[s].color;
    // Narrower bars have no frame, as it would cover most of their colour.
    const bool framed = bar >= 4;
    painter.setPen(framed ? QPen(color.darker(150)) : Qt::NoPen);
    painter.setBrush(color);
    for (int hop = 0; hop < values_[s].size(); ++hop) {
      const double left = std::round(layout.BarEdge(hop, s));
      const double right = std::max(left + 1, std::round(left + bar));
      const double top = std::round(layout.TimeToY(values_[s][hop]));
      // A bar that rounds to no height is skipped, so a time of 0 draws nothing.
      if (top >= plot.bottom()) continue;
      // A pen outline paints one pixel beyond the rectangle's width and height, hence the
      // deduction for framed bars only.
      const QRectF rect(left, top, right - left - (framed ? 1 : 0), plot.bottom() - top - (framed ? 1 : 0));
      painter.drawRect(rect);
    }
  }
  painter.setBrush(Qt::NoBrush);

  // Texts: the legend with its colour boxes, the labels, the titles, the marks.
  for (int s = 0; s < layout.swatches.size(); ++s) {
    painter.setPen(kLooks[s].color.darker(150));
    painter.setBrush(kLooks[s].color);
    painter.drawRect(layout.swatches[s].adjusted(0, 0, -1, -1));
  }
  painter.setBrush(Qt::NoBrush);
  const double bottom = plot.bottom();
  for (const TChartLayout::Text& text : layout.texts) {
    switch (text.kind) {
      case TChartLayout::Legend:
        painter.setPen(palette().color(QPalette::WindowText));
        DrawText(painter, text, Qt::AlignLeft);
        break;
      case TChartLayout::TimeLabel:
        painter.setPen(palette().color(QPalette::WindowText));
        DrawText(painter, text, Qt::AlignRight);
        break;
      case TChartLayout::HopLabel: {
        // The tick marks the true centre of the group, even when the label was pushed aside at an
        // end of the row.
        const double centre = std::round(plot.left() + (text.hop + 0.5) * group);
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(centre, bottom), QPointF(centre, bottom + kTick - 1));
        painter.setPen(palette().color(QPalette::WindowText));
        DrawText(painter, text, Qt::AlignCenter);
        break;
      }
      case TChartLayout::HopTitle:
        painter.setFont(text.font);
        painter.setPen(kTitleColor);
        DrawText(painter, text, Qt::AlignCenter);
        painter.setFont(font());
        break;
      case TChartLayout::TimeTitle:
        // The device's ratio is passed on so that the title is rendered at the resolution of the
        // target.
        painter.drawImage(text.rect.topLeft(), RotatedTitle(text, painter.device()->devicePixelRatioF()));
        break;
      case TChartLayout::Mark: {
        painter.setPen(Qt::black);
        if (text.leader.height() > 0)
          painter.drawLine(text.leader.topLeft(), QPointF(text.leader.left(), text.leader.bottom()));
        painter.setBrush(kMarkFill);
        painter.drawRect(text.rect.adjusted(0, 0, -1, -1));
        painter.setBrush(Qt::NoBrush);
        DrawText(painter, text, Qt::AlignCenter);
        break;
      }
    }
  }
  painter.restore();
  return layout;
}

void TTraceChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Keeps the layout for HopAt and the tooltip, which must agree with the picture on the screen.
  last_ = Draw(painter);
}

int TTraceChart::HopAt(const QPointF& position) const {
  const TChartLayout& layout = last_;
  // After a resize without a repaint the kept layout no longer fits, so no hop is reported. The
  // horizontal tests also reject a plot without width, which keeps the division below from
  // dividing by zero. The tick area under the axis still counts as the hop.
  if (layout.hops == 0 || layout.size != size() || position.x() < layout.plot.left() ||
      position.x() >= layout.plot.right() || position.y() < 0 || position.y() > layout.plot.bottom() + kTick + 1)
    return -1;
  const int hop = static_cast<int>((position.x() - layout.plot.left()) / layout.GroupWidth());
  // Points may have been cleared since the last drawing, so the index is checked against the
  // present number of hops.
  return hop < Hops() ? hop : -1;
}

// Builds one line per fact and leaves out what is empty. An index out of range gives an empty
// text.
QString TTraceChart::HopToolTip(int index) const {
  if (index < 0 || index >= Hops()) return QString();
  const auto time = [this, index](int series) {
    return SeriesTitle(series) + QLatin1Char(' ') + Milliseconds(PointValue(series, index)) + QStringLiteral(" ms");
  };
  QStringList lines{tr("转发 %1").arg(categories_.value(index)), time(Minimum), time(Maximum), time(Average)};
  if (hopDetails_) {
    const HopDetails details = hopDetails_(index);
    if (!details.Answers.empty()) lines.append(QString::fromStdString(details.Answers));
    // The first of these that is present wins: the responders, the address with its name in
    // brackets, or the message. The owner is added after any of them.
    if (!details.Responders.empty()) {
      for (const std::string& responder : details.Responders) lines.append(QString::fromStdString(responder));
    } else if (!details.Address.empty()) {
      QString node = QString::fromStdString(details.Address);
      if (!details.Name.empty()) node += QStringLiteral(" (") + QString::fromStdString(details.Name) + QLatin1Char(')');
      lines.append(node);
    } else if (!details.Message.empty()) {
      lines.append(QString::fromStdString(details.Message));
    }
    if (!details.Owner.empty()) lines.append(QString::fromStdString(details.Owner));
  }
  return lines.join(QLatin1Char('\n'));
}

bool TTraceChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const int hop = HopAt(help->pos());
    if (hop < 0) {
      QToolTip::hideText();
      event->ignore();
    } else {
      // Qt hides the tooltip once the pointer leaves the given rectangle, so moving on to a
      // neighbouring hop brings up that hop's own text.
      QToolTip::showText(help->globalPos(), HopToolTip(hop), this, last_.GroupRect(hop).toAlignedRect());
    }
    return true;
  }
  return QWidget::event(event);
}
