/*
 * Turns one hop's samples and path changes into rectangles and labels, then paints them. SetHop
 * and Clear change what is held and ask for a repaint; paintEvent runs Draw, which takes its
 * geometry from Layout and returns it to be kept in last_. Layout settles the time scale before
 * the plot's width, as the scale's labels set the left edge, and BinSamples then reduces the
 * samples to one bin per pixel column. Samples have to come oldest first, because the span is read
 * from the first and the last.
 */
#include "ui/HopTimeline.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/RoundsLook.h"

namespace {

// Pixels: the margin at the edges, the room between an axis and its labels, the gap between
// labels.
constexpr double kPad = 2;
constexpr double kTick = 3;
constexpr double kGap = 4;
constexpr double kLossRow = 5;  // lost requests' marks along the plot's top

// Climbs 1, 2, 5, 10, 20, 50 and so on. The 1e-9 keeps a power of ten whose logarithm comes out a
// hair low in its own decade: 1000 read as 10 times 100 would return 1000 again, and the loop in
// Layout would never end.
double NextStep(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double factor = step / power;
  if (factor < 1.5) return 2 * power;
  if (factor < 3.5) return 5 * power;
  return 10 * power;
}

// Steps of the time axis, in seconds.
const long long kSpanSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};

}  // namespace

std::vector<TimelineBin> BinSamples(const std::vector<rounds::SampleView>& samples, rounds::TimePoint from,
                                    rounds::TimePoint to, int columns) {
  std::vector<TimelineBin> bins(static_cast<std::size_t>(std::max(columns, 0)));
  if (bins.empty()) return bins;
  const double span = std::chrono::duration<double>(to - from).count();
  for (const rounds::SampleView& sample : samples) {
    if (sample.time < from || sample.time > to) continue;
    // A span of zero puts its samples in the last column. Otherwise the share of the span picks
    // it: with 100 columns over 10 s, a sample at 2.5 s goes to column 25, and one exactly at the
    // end gives 100, which the clamp brings back to 99.
    const double at = span > 0 ? std::chrono::duration<double>(sample.time - from).count() / span : 1.0;
    const auto column = static_cast<std::size_t>(std::clamp(static_cast<long long>(at * columns), 0LL,
                                                            static_cast<long long>(columns - 1)));
    TimelineBin& bin = bins[column];
    if (!sample.rtt_ms) {
      ++bin.lost;
      continue;
    }
    const double rtt = *sample.rtt_ms;
    // The first answer sets both ends, since the zero a bin starts with would otherwise win as the
    // least.
    bin.least = bin.answered == 0 ? rtt : std::min(bin.least, rtt);
    bin.most = bin.answered == 0 ? rtt : std::max(bin.most, rtt);
    ++bin.answered;
  }
  return bins;
}

QString SpanText(long long seconds) {
  // 3905 seconds give 1, 5 and 5, shown as 1:05:05; without a full hour the minutes lead unpadded.
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

THopTimeline::THopTimeline(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Draw fills the whole widget first, so Qt need not erase it; a Draw that left gaps would show
  // old pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void THopTimeline::SetHop(const rounds::HopView& hop, const std::vector<rounds::PathChangeView>& changes) {
  hop_ = hop;
  changes_.clear();
  for (const rounds::PathChangeView& change : changes)
    if (change.hop == hop.hop) changes_.push_back(change);
  update();
}

void THopTimeline::Clear() {
  hop_ = {};
  changes_.clear();
  update();
}

TTimelineLayout THopTimeline::Layout() const {
  TTimelineLayout layout;
  layout.size = size();
  const double width = layout.size.width(), height = layout.size.height();
  const QFontMetricsF metrics(font());
  const double line = std::ceil(metrics.height());
  const auto advance = [&metrics](const QString& text) { return std::ceil(metrics.horizontalAdvance(text)); };

  // The span shown: the samples' and the changes', at least a second.
  const std::vector<rounds::SampleView>& samples = hop_.samples;
  if (!samples.empty()) {
    layout.from = samples.front().time;
    layout.to = samples.back().time;
  }
  for (const rounds::PathChangeView& change : changes_) {
    // Without samples the first change sets both ends; measured from the clock's epoch, the span
    // would cover decades.
    if (samples.empty() && layout.from == rounds::TimePoint()) layout.from = layout.to = change.time;
    layout.from = std::min(layout.from, change.time);
    layout.to = std::max(layout.to, change.time);
  }
  // Also keeps the division by the span below from dividing by zero.
  if (layout.to - layout.from < std::chrono::seconds(1)) layout.to = layout.from + std::chrono::seconds(1);

  double largest = 0;
  for (const rounds::SampleView& sample : samples)
    if (sample.rtt_ms) largest = std::max(largest, *sample.rtt_ms);

  // Title at the top left: the hop, its address.
  const QString title = hop_.hop > 0 ? tr("转发 %1  %2").arg(hop_.hop).arg(QString::fromStdString(hop_.address))
                                     : QString();
  // Without a title half a line is still kept, because the topmost time label is centred on its
  // tick and can reach above the plot.
  const double top = kPad + (title.isEmpty() ? std::ceil(line / 2) : line) + kLossRow;
  const double below = kTick + line + kPad;
  const double plotBottom = std::max(top, height - below);
  double step = 1;
  double timeTop = std::max(largest * 1.1, 5.0);
  // The step grows until labels stand a line and a pixel apart. For a largest time of 100 ms the
  // top is 110; with 60 pixels and lines of 14, 20 ms gives 10.9 pixels and 50 ms gives 27.3, so
  // 0, 50 and 100 are labelled.
  const double plotHeight = plotBottom - top;
  while (plotHeight * step / timeTop < line + 1 && step < timeTop) step = NextStep(step);
  layout.timeTop = timeTop;
  QList<double> ticks;
  for (double ms = 0; ms <= timeTop + 1e-9; ms += step) ticks.append(ms);
  // The loop can also stop because the step reached the top; if labels would still touch, 0 stands
  // alone.
  if (plotHeight * step / timeTop < line + 1) ticks = {0};
  double labelsWidth = 0;
  for (double ms : ticks) labelsWidth = std::max(labelsWidth, advance(QString::number(static_cast<qint64>(ms))));
  const double plotLeft = std::floor(kPad + labelsWidth + 1 + kTick);
  const double plotRight = std::max(plotLeft, width - kPad - std::ceil(advance(QStringLiteral("0:00")) / 2));
  layout.plot = QRectF(plotLeft, top, plotRight - plotLeft, plotHeight);
  const auto timeToY = [&](double ms) { return plotBottom - std::clamp(ms / timeTop, 0.0, 1.0) * plotHeight; };

  if (!title.isEmpty()) layout.texts.append({QRectF(plotLeft, kPad, advance(title), line), title});
  for (double ms : ticks) {
    const QString text = QString::number(static_cast<qint64>(ms));
    layout.texts.append({QRectF(kPad, std::round(timeToY(ms) - line / 2), labelsWidth, line), text});
  }

  // Time labels under the axis: the smallest step whose labels keep apart.
  const double span = std::chrono::duration<double>(layout.to - layout.from).count();
  const double perSecond = layout.plot.width() / span;
  // The span's own text is taken as the widest label. 600 s over 400 pixels with 34 per label
  // rejects 30 s (20 pixels) and takes 60 s (40 pixels).
  const double labelWidth = advance(SpanText(static_cast<long long>(span))) + kGap;
  long long spanStep = kSpanSteps[std::size(kSpanSteps) - 1];
  for (long long candidate : kSpanSteps) {
    if (candidate * perSecond >= labelWidth) {
      spanStep = candidate;
      break;
    }
  }
  for (long long s = 0; s <= static_cast<long long>(span) && layout.plot.width() > 0; s += spanStep) {
    const QString text = SpanText(s);
    const double w = advance(text);
    const double x = std::round(plotLeft + s * perSecond - w / 2);
    // The first starts at the axis, clear of the time labels at its left.
    const QRectF rect(std::max(plotLeft, x), plotBottom + kTick, w, line);
    if (rect.right() > width - kPad) break;
    if (std::any_of(layout.texts.begin(), layout.texts.end(), [&rect](const TTimelineLayout::Text& other) {
          return other.rect.intersects(rect.adjusted(-kGap, 0, 0, 0));
        }))
      continue;
    layout.texts.append({rect, text});
  }

  // One bin per pixel column.
  const int columns = static_cast<int>(layout.plot.width());
  layout.bins = BinSamples(samples, layout.from, layout.to, columns);
  for (int c = 0; c < columns; ++c) {
    const TimelineBin& bin = layout.bins[static_cast<std::size_t>(c)];
    const double x = plotLeft + c;
    if (bin.answered > 0) {
      // Larger times lie higher, so the most gives the top edge. The added pixel counts both ends:
      // rows 20 to 24 make 5, a lone sample 1.
      const double y1 = std::round(timeToY(bin.most)), y2 = std::round(timeToY(bin.least));
      layout.ranges.append(QRectF(x, y1, 1, std::max(1.0, y2 - y1 + 1)));
    }
    // One pixel less than its row, so the mark stays clear of the plot.
    if (bin.lost > 0) layout.losses.append(QRectF(x, top - kLossRow, 1, kLossRow - 1));
  }
  for (const rounds::PathChangeView& change : changes_) {
    const double at = std::chrono::duration<double>(change.time - layout.from).count() * perSecond;
    layout.changes.append(QRectF(std::round(plotLeft + at) - 3, plotBottom - 6, 7, 6));
  }
  // A label the widget would cut is dropped whole.
  const QRectF whole(QPointF(0, 0), QSizeF(layout.size));
  layout.texts.removeIf([&whole](const TTimelineLayout::Text& text) { return !whole.contains(text.rect); });
  return layout;
}

TTimelineLayout THopTimeline::Draw(QPainter& painter) const {
  TTimelineLayout layout = Layout();
  const QRectF plot = layout.plot;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(QPoint(0, 0), layout.size), palette().color(QPalette::Window));
  painter.setPen(Qt::black);
  painter.drawLine(plot.topLeft(), plot.bottomLeft());
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  // Path changes: a dashed line across the plot and a triangle on the axis.
  for (const QRectF& mark : layout.changes) {
    const double x = mark.center().x();
    painter.setPen(QPen(roundslook::kPathChange, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(roundslook::kPathChange);
    painter.drawPolygon(QPolygonF({QPointF(mark.left(), mark.bottom()), QPointF(mark.right(), mark.bottom()),
                                   QPointF(x, mark.top())}));
  }
  // Neighbouring columns joined, lighter, so that sparse samples read as a line.
  painter.setPen(roundslook::kRange.lighter(160));
  // Columns without answers have no range, so the line runs straight across them.
  for (qsizetype i = 1; i < layout.ranges.size(); ++i)
    painter.drawLine(layout.ranges[i - 1].center(), layout.ranges[i].center());
  // No outline: a pen would widen the one-pixel rectangles.
  painter.setPen(Qt::NoPen);
  painter.setBrush(roundslook::kRange);
  for (const QRectF& range : layout.ranges) painter.drawRect(range);
  painter.setBrush(roundslook::kPathLoss);
  for (const QRectF& loss : layout.losses) painter.drawRect(loss);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(palette().color(QPalette::WindowText));
  for (const TTimelineLayout::Text& text : layout.texts) painter.drawText(text.rect, Qt::AlignCenter, text.text);
  painter.restore();
  return layout;
}

void THopTimeline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  last_ = Draw(painter);
}
