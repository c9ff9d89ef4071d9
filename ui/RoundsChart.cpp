/*
 * Paints a run as one column per hop: a bar from best to worst time with a diamond at the average,
 * a band of loss below, hop numbers under both and a legend at the left when it fits. SetRun
 * stores the run and asks for a repaint; Layout works out the geometry and labels from the run,
 * the size and the font, and Draw paints what Layout returned. paintEvent keeps that layout in
 * last_, where HopAt looks up the plot to turn a position into a hop.
 */
#include "ui/RoundsChart.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "ui/RoundsLook.h"

namespace {

// In pixels; kTick is the room between an axis and its labels, kSwatch the side of a legend
// square.
constexpr double kPad = 2;
constexpr double kTick = 3;
constexpr double kGap = 4;
constexpr double kSwatch = 8;

// The next of 1, 2, 5, 10, 20, 50 and so on. It has to return more than it was given, or the loops
// in Layout would not end; the 1e-9 secures that where a logarithm falls just short of a whole
// number.
double NextStep(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
  const double factor = step / power;
  if (factor < 1.5) return 2 * power;
  if (factor < 3.5) return 5 * power;
  return 10 * power;
}

// Holds the untranslated text: the tables are filled before a translator can be in use, so
// LegendText translates at each use. The context name has to be the same in both places.
struct LegendEntry {
  const char* text;
  // 0 range, 1 diamond, 2 path loss, 3 router loss, 4 no answer, 5 loss not
  // yet known, 6 where path loss starts
  int shape;
};
const LegendEntry kLegend[] = {{QT_TRANSLATE_NOOP("TRoundsChart", "范围"), 0},
                               {QT_TRANSLATE_NOOP("TRoundsChart", "平均"), 1},
                               {QT_TRANSLATE_NOOP("TRoundsChart", "路径丢包"), 2},
                               {QT_TRANSLATE_NOOP("TRoundsChart", "路由丢包"), 3},
                               {QT_TRANSLATE_NOOP("TRoundsChart", "无应答"), 4}};
// Shown only while some hop has such loss, or where path loss starts.
const LegendEntry kUndeterminedEntry = {QT_TRANSLATE_NOOP("TRoundsChart", "待定丢包"), 5};
const LegendEntry kLossStartEntry = {QT_TRANSLATE_NOOP("TRoundsChart", "丢包起点"), 6};

QString LegendText(const LegendEntry& entry) { return QCoreApplication::translate("TRoundsChart", entry.text); }

std::vector<LegendEntry> LegendOf(const rounds::RunView& run) {
  std::vector<LegendEntry> entries(std::begin(kLegend), std::end(kLegend));
  if (std::any_of(run.hops.begin(), run.hops.end(),
                  [](const rounds::HopView& hop) { return hop.loss_kind == rounds::LossKind::Undetermined; }))
    entries.push_back(kUndeterminedEntry);
  if (std::any_of(run.hops.begin(), run.hops.end(), [](const rounds::HopView& hop) { return hop.path_loss_start; }))
    entries.push_back(kLossStartEntry);
  return entries;
}

// Draw asks only about columns that have loss; None then takes the same solid fill as Path.
int LossShape(rounds::LossKind kind) {
  switch (kind) {
    case rounds::LossKind::Router:
      return 3;
    case rounds::LossKind::Undetermined:
      return 5;
    case rounds::LossKind::Path:
    case rounds::LossKind::None:
      break;
  }
  return 2;
}

// Leaves the pen changed and the brush off, so a caller sets its own pen before drawing on.
void DrawShape(QPainter& painter, int shape, const QRectF& box) {
  painter.setPen(Qt::NoPen);
  switch (shape) {
    case 0:
      painter.fillRect(box.adjusted(2, 0, -2, 0), roundslook::kRange);
      break;
    case 1: {
      const QPointF c = box.center();
      const double r = box.width() / 2;
      painter.setBrush(roundslook::kAverage);
      painter.drawPolygon(QPolygonF({{c.x(), c.y() - r}, {c.x() + r, c.y()}, {c.x(), c.y() + r}, {c.x() - r, c.y()}}));
      break;
    }
    case 2:
      painter.fillRect(box, roundslook::kPathLoss);
      break;
    case 3:
      painter.fillRect(box, QBrush(roundslook::kRouterLoss, Qt::BDiagPattern));
      painter.setPen(roundslook::kRouterLoss);
      painter.setBrush(Qt::NoBrush);
      // The outline's pen adds a pixel at the right and the bottom; a box of 8 is drawn as 7 to
      // stay inside.
      painter.drawRect(box.adjusted(0, 0, -1, -1));
      break;
    case 5:
      painter.fillRect(box, QBrush(roundslook::kUndeterminedLoss, Qt::Dense5Pattern));
      painter.setPen(QPen(roundslook::kUndeterminedLoss, 1, Qt::DotLine));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box.adjusted(0, 0, -1, -1));
      break;
    case 6:
      painter.fillRect(box, roundslook::kPathLoss);
      painter.fillRect(QRectF(box.left(), box.top(), std::min(2.0, box.width()), box.height()), roundslook::kLossStart);
      break;
    default:
      painter.fillRect(box, QBrush(roundslook::kSilent, Qt::BDiagPattern));
      painter.setPen(roundslook::kSilent);
      painter.drawLine(box.topLeft(), box.bottomRight() - QPointF(1, 1));
      painter.drawLine(box.bottomLeft() - QPointF(0, 1), box.topRight() - QPointF(1, 0));
      break;
  }
  painter.setBrush(Qt::NoBrush);
}

}  // namespace

TRoundsChart::TRoundsChart(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TRoundsChart::SetRun(const rounds::RunView& run) {
  run_ = run;
  update();
}

// The order is forced: the legend sets where the plot may begin, the height sets the time step,
// the step's labels set the plot's left edge, and the columns and hop labels need the final width.
TRoundsLayout TRoundsChart::Layout() const {
  TRoundsLayout layout;
  layout.size = size();
  const double width = layout.size.width(), height = layout.size.height();
  const QFontMetricsF metrics(font());
  const double line = std::ceil(metrics.height());
  const auto advance = [&metrics](const QString& text) { return std::ceil(metrics.horizontalAdvance(text)); };
  const int hops = static_cast<int>(run_.hops.size());

  // Legend at the left, as many entries as fit, all or none.
  double x = kPad;
  double legendWidth = 0;
  const std::vector<LegendEntry> legend = LegendOf(run_);
  for (const LegendEntry& entry : legend) legendWidth = std::max(legendWidth, advance(LegendText(entry)));
  legendWidth += kSwatch + 3;
  const int entries = static_cast<int>(legend.size());
  // Five entries of 14 pixels need a height of 74, a sixth 88. The legend also has to leave more
  // than half the width free.
  if (entries * line <= height - 2 * kPad && x + legendWidth + kGap < width / 2) {
    const double legendTop = std::floor((height - entries * line) / 2);
    for (int i = 0; i < entries; ++i) {
      const double y = legendTop + i * line;
      layout.swatches.append(QRectF(x, y + std::floor((line - kSwatch) / 2), kSwatch, kSwatch));
      layout.swatchShapes.append(legend[static_cast<std::size_t>(i)].shape);
      layout.texts.append({QRectF(x + kSwatch + 3, y, legendWidth - kSwatch - 3, line),
                           LegendText(legend[static_cast<std::size_t>(i)])});
    }
    x += legendWidth + kGap + 2;
  }

  // Vertically: the times over the loss band, the hop labels under both.
  const double top = kPad + std::ceil(line / 2);
  const double bottom = std::max(top, height - (kTick + line + kPad));
  // The band gets a quarter of the height. At a height of 130 with lines of 14, top is 9 and
  // bottom 111, which gives 25 for the band, 2 between and 75 for the times.
  const double lossHeight = std::floor(std::max(0.0, bottom - top) / 4);
  const double plotBottom = bottom - lossHeight - (lossHeight > 0 ? 2 : 0);
  const double plotHeight = std::max(0.0, plotBottom - top);

  double largest = 0;
  for (const rounds::HopView& hop : run_.hops)
    if (hop.stats.worst) largest = std::max(largest, *hop.stats.worst);
  // With a worst time of 200 ms the top is 210; over 75 pixels, 20 ms steps lie 7 apart and 50 ms
  // steps 18, so 50 is taken for lines of 14. The floor of 5 ms keeps the divisor above zero while
  // no hop has answered.
  double timeTop = std::max(largest * 1.05, 5.0);
  double step = 1;
  while (plotHeight * step / timeTop < line + 1 && step < timeTop) step = NextStep(step);
  // False when the step reached the top with labels still too close; then 0 alone is labelled.
  const bool everyLabel = plotHeight * step / timeTop >= line + 1;
  layout.timeTop = timeTop;
  QList<double> ticks;
  for (double ms = 0; ms <= timeTop + 1e-9; ms += step) ticks.append(ms);
  if (!everyLabel) ticks = {0};
  double labelsWidth = 0;
  for (double ms : ticks) labelsWidth = std::max(labelsWidth, advance(QString::number(static_cast<qint64>(ms))));
  const double labelsLeft = x;
  x += labelsWidth + 1 + kTick;
  const double lastLabel = advance(QString::number(std::max(hops, 1)));
  const double plotLeft = std::floor(x);
  const double plotRight = std::max(plotLeft, width - kPad - std::ceil(lastLabel / 2));
  layout.plot = QRectF(plotLeft, top, plotRight - plotLeft, plotHeight);
  layout.lossBand = QRectF(plotLeft, bottom - lossHeight, plotRight - plotLeft, lossHeight);
  const auto timeToY = [&](double ms) { return plotBottom - std::clamp(ms / timeTop, 0.0, 1.0) * plotHeight; };
  for (double ms : ticks)
    layout.texts.append({QRectF(labelsLeft, std::round(timeToY(ms) - line / 2), labelsWidth, line),
                         QString::number(static_cast<qint64>(ms))});

  // Columns.
  const double group = hops > 0 ? layout.plot.width() / hops : layout.plot.width();
  for (int i = 0; i < hops; ++i) {
    const rounds::HopView& hop = run_.hops[static_cast<std::size_t>(i)];
    TRoundsLayout::Column column;
    column.hop = hop.hop;
    // At least a pixel wide, the last one too when the hops share pixels.
    const double left = std::min(std::round(plotLeft + i * group + group * 0.15), std::max(plotLeft, plotRight - 1));
    // A margin of 15 percent on each side: ten hops over 400 pixels from x 20 give groups of 40,
    // the first column running from 26 to 54.
    const double right = std::max(left + 1, std::round(plotLeft + (i + 1) * group - group * 0.15));
    column.band = QRectF(left, top, right - left, bottom - top);
    column.kind = hop.loss_kind;
    column.pathLossStart = hop.path_loss_start;
    // A hop nothing has been sent to yet is not silent.
    column.silent = hop.stats.sent > 0 && hop.stats.received == 0;
    if (hop.stats.best && hop.stats.worst) {
      const double y1 = std::round(timeToY(*hop.stats.worst)), y2 = std::round(timeToY(*hop.stats.best));
      column.range = QRectF(left, y1, right - left, std::max(1.0, y2 - y1));
    }
    if (hop.stats.avg) column.average = QPointF((left + right) / 2, std::round(timeToY(*hop.stats.avg)));
    if (hop.stats.loss_pct > 0 && lossHeight > 0) {
      // A loss of 40 percent fills 10 pixels of a 25 pixel band; 1 percent rounds to 0 and is
      // raised to 1, so that it still shows.
      const double h = std::max(1.0, std::round(lossHeight * std::clamp(hop.stats.loss_pct, 0.0, 100.0) / 100));
      column.loss = QRectF(left, layout.lossBand.top(), right - left, h);
    }
    layout.columns.append(column);
  }

  // Hop labels: every k-th, the first and the last, none touching.
  if (hops > 0) {
    int k = 1;
    while (k < hops && k * group < lastLabel + kGap) k = static_cast<int>(NextStep(k));
    layout.hopStep = k;
    // The first and the last are placed before the rest, so a label between that would touch them
    // is the one left out.
    QList<int> order{0};
    if (hops > 1) order.append(hops - 1);
    // Starting at index k - 1 makes k = 5 label the 5th, 10th and 15th hop. With k = 1 it starts
    // at 0, which is placed already.
    for (int i = k - 1; i < hops - 1; i += k)
      if (i > 0) order.append(i);
    QList<TRoundsLayout::Text> labels;
    for (int i : order) {
      const QString text = QString::number(run_.hops[static_cast<std::size_t>(i)].hop);
      const double w = advance(text);
      // Under its column; the first and the last moved in as far as the margins need.
      const double centred = std::round(plotLeft + (i + 0.5) * group - w / 2);
      const QRectF rect(std::max(plotLeft - kTick, std::min(centred, width - kPad - w)), bottom + kTick, w, line);
      if (rect.right() > width - kPad || rect.left() < plotLeft - kTick) continue;
      // Both sides are widened by half the gap, which keeps labels 4 pixels apart.
      if (std::any_of(labels.begin(), labels.end(), [&](const auto& other) {
            return other.rect.adjusted(-kGap / 2, 0, kGap / 2, 0).intersects(rect.adjusted(-kGap / 2, 0, kGap / 2, 0));
          }))
        continue;
      labels.append({rect, text});
    }
    layout.texts.append(labels);
  }
  const QRectF whole(QPointF(0, 0), QSizeF(layout.size));
  layout.texts.removeIf([&whole](const TRoundsLayout::Text& text) { return !whole.contains(text.rect); });
  return layout;
}

// The order sets what covers what: the hatching of a silent hop first, then range and loss, the
// diamond over the range, texts last. The layout goes back to the caller so that it describes the
// picture drawn.
TRoundsLayout TRoundsChart::Draw(QPainter& painter) const {
  TRoundsLayout layout = Layout();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(QPoint(0, 0), layout.size), palette().color(QPalette::Window));
  const QRectF plot = layout.plot;
  painter.setPen(roundslook::kGrid);
  if (layout.lossBand.height() > 0) painter.drawLine(layout.lossBand.topLeft(), layout.lossBand.topRight());
  painter.setPen(Qt::black);
  painter.drawLine(QPointF(plot.left(), plot.top()), QPointF(plot.left(), layout.lossBand.bottom()));
  painter.drawLine(QPointF(plot.left(), layout.lossBand.bottom()), QPointF(plot.right(), layout.lossBand.bottom()));
  for (const TRoundsLayout::Column& column : layout.columns) {
    if (column.silent) {
      // Diagonal lines hardly show on a band under 4 pixels, so that takes dots.
      painter.fillRect(column.band, QBrush(roundslook::kSilent, column.band.width() >= 4 ? Qt::BDiagPattern : Qt::Dense4Pattern));
      const double side = std::min(column.band.width(), 7.0);
      if (side >= 5) {
        const QRectF cross(std::round(column.band.center().x() - side / 2), plot.bottom() - side - 1, side, side);
        DrawShape(painter, 4, cross);
      }
    }
    if (!column.range.isEmpty()) painter.fillRect(column.range, roundslook::kRange);
    if (!column.loss.isEmpty())
      DrawShape(painter, LossShape(column.kind), column.loss);
    // Where path loss starts: a bar along the column's left edge through the
    // whole loss band, seen however little is lost.
    if (column.pathLossStart && layout.lossBand.height() > 0)
      painter.fillRect(QRectF(column.band.left(), layout.lossBand.top(), std::min(2.0, column.band.width()),
                              layout.lossBand.height()),
                       roundslook::kLossStart);
    if (!column.range.isEmpty() && column.band.width() >= 3) {
      // A column of 28 gives the largest radius, 4; one of 3 gets 2, so its diamond reaches
      // slightly past the column.
      const double r = std::clamp(std::floor(column.band.width() / 2), 2.0, 4.0);
      DrawShape(painter, 1, QRectF(column.average.x() - r, column.average.y() - r, 2 * r, 2 * r));
    }
  }
  for (int i = 0; i < layout.swatches.size(); ++i) DrawShape(painter, layout.swatchShapes[i], layout.swatches[i]);
  painter.setPen(palette().color(QPalette::WindowText));
  for (const TRoundsLayout::Text& text : layout.texts) painter.drawText(text.rect, Qt::AlignCenter, text.text);
  painter.restore();
  return layout;
}

void TRoundsChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  last_ = Draw(painter);
}

// Gives 0 for no hop: an empty run, no painted plot, or a position beside it. Only x counts, so
// the loss band and the labels below belong to the column too. With ten hops over 400 pixels from
// x 20, x 105 gives 85 / 40, index 2.
int TRoundsChart::HopAt(const QPointF& position) const {
  const int hops = static_cast<int>(run_.hops.size());
  if (hops == 0 || last_.plot.width() <= 0 || position.x() < last_.plot.left() || position.x() >= last_.plot.right())
    return 0;
  const int i = static_cast<int>((position.x() - last_.plot.left()) / (last_.plot.width() / hops));
  return i < hops ? run_.hops[static_cast<std::size_t>(i)].hop : 0;
}
