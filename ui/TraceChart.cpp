#include "ui/TraceChart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {

struct SeriesLook {
  const char* title;
  QColor color;
};

const SeriesLook kLooks[TTraceChart::SeriesCount] = {
    {"最小值", QColor(0, 128, 0)},
    {"最大值", QColor(255, 0, 0)},
    {"平均值", QColor(0, 0, 255)},
};

QFont TitleFont(const QFont& base) {
  QFont font(QStringLiteral("Tahoma"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  font.setWeight(base.weight());
  return font;
}

// A step of 1, 2 or 5 times a power of ten, at least `rough`.
double NiceStep(double rough) {
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  return 10.0 * power;
}

}  // namespace

// The view owns the chart it is built with (one set later would leave the
// view's first chart behind).
TTraceChart::TTraceChart(QWidget* parent) : QChartView(new QChart, parent) {
  QChart* chart = this->chart();
  chart->setMargins(QMargins(0, 0, 0, 0));
  // The splitter above decides how small the chart gets; it may be squeezed.
  chart->setMinimumSize(0, 0);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  chart->setBackgroundRoundness(0);
  chart->setBackgroundBrush(palette().color(QPalette::Window));
  chart->setPlotAreaBackgroundVisible(false);
  chart->setTitle(QString());

  bars_ = new QBarSeries(chart);
  bars_->setBarWidth(0.7);
  for (int s = 0; s < SeriesCount; ++s) {
    sets_[s] = new QBarSet(QString::fromUtf8(kLooks[s].title));
    sets_[s]->setColor(kLooks[s].color);
    sets_[s]->setBorderColor(kLooks[s].color.darker(150));
    bars_->append(sets_[s]);
  }
  chart->addSeries(bars_);

  const QColor titleColor(0, 0, 255);
  hopAxis_ = new QBarCategoryAxis(chart);
  hopAxis_->setTitleText(QStringLiteral("转发"));
  hopAxis_->setTitleFont(TitleFont(font()));
  hopAxis_->setTitleBrush(titleColor);
  hopAxis_->setLabelsFont(font());
  chart->addAxis(hopAxis_, Qt::AlignBottom);
  bars_->attachAxis(hopAxis_);

  timeAxis_ = new QValueAxis(chart);
  timeAxis_->setTitleText(QStringLiteral("毫秒"));
  timeAxis_->setTitleFont(TitleFont(font()));
  timeAxis_->setTitleBrush(titleColor);
  timeAxis_->setLabelsFont(font());
  timeAxis_->setLabelFormat(QStringLiteral("%g"));
  timeAxis_->setRange(0, 1);
  chart->addAxis(timeAxis_, Qt::AlignLeft);
  bars_->attachAxis(timeAxis_);

  chart->legend()->setAlignment(Qt::AlignLeft);
  chart->legend()->setFont(font());
  chart->legend()->setShowToolTips(false);

  setRenderHint(QPainter::Antialiasing);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  // Fitted once the chart's layout has settled, not in the middle of it.
  connect(chart, &QChart::plotAreaChanged, this, [this] { FitValueAxis(); }, Qt::QueuedConnection);
}

QBarSet* TTraceChart::Set(int series) const {
  return series >= 0 && series < SeriesCount ? sets_[series] : nullptr;
}

void TTraceChart::ClearSeries(int series) {
  if (series < 0 || series >= SeriesCount) return;
  values_[series].clear();
  qsizetype longest = 0;
  for (const QList<qreal>& values : values_) longest = std::max(longest, values.size());
  categories_.resize(std::min(categories_.size(), longest));
  ScheduleSync();
}

void TTraceChart::AppendPoint(int series, double value, const QString& label) {
  if (series < 0 || series >= SeriesCount) return;
  values_[series].append(value);
  if (values_[series].size() > categories_.size()) categories_.append(label);
  ScheduleSync();
}

void TTraceChart::ScheduleSync() {
  dirty_ = true;
  if (isHidden() || syncQueued_) return;
  syncQueued_ = true;
  QMetaObject::invokeMethod(this, &TTraceChart::Sync, Qt::QueuedConnection);
}

void TTraceChart::showEvent(QShowEvent* event) {
  Sync();
  QChartView::showEvent(event);
}

// Points are only ever appended or all removed: the set keeps what it has in
// common with the values and takes the rest.
void TTraceChart::SyncSet(QBarSet& set, const QList<qreal>& values) {
  qsizetype same = 0;
  while (same < set.count() && same < values.size() && set.at(same) == values[same]) ++same;
  if (same < set.count()) set.remove(same, set.count() - same);
  if (same < values.size()) set.append(values.mid(same));
}

void TTraceChart::SyncCategories() {
  const QStringList shown = hopAxis_->categories();
  if (shown == categories_) return;
  if (shown.size() < categories_.size() && categories_.mid(0, shown.size()) == shown)
    hopAxis_->append(categories_.mid(shown.size()));
  else
    hopAxis_->setCategories(categories_);
}

void TTraceChart::Sync() {
  syncQueued_ = false;
  if (!dirty_) return;
  dirty_ = false;
  // The hop axis first: bars handed over before their hop has a category
  // make Qt Charts lay the axes out once more.
  SyncCategories();
  for (int s = 0; s < SeriesCount; ++s) SyncSet(*sets_[s], values_[s]);
  FitValueAxis();
  // The new axes are laid out now rather than from a posted layout request,
  // so that one paint shows the hop instead of a paint before the layout and
  // another after it.
  chart()->layout()->activate();
  viewport()->update();
}

int TTraceChart::PointCount(int series) const {
  return series >= 0 && series < SeriesCount ? static_cast<int>(values_[series].size()) : 0;
}

double TTraceChart::PointValue(int series, int index) const {
  if (series < 0 || series >= SeriesCount || index < 0 || index >= values_[series].size()) return 0.0;
  return values_[series][index];
}

QString TTraceChart::SeriesTitle(int series) const {
  QBarSet* set = Set(series);
  return set ? set->label() : QString();
}

QColor TTraceChart::SeriesColor(int series) const {
  QBarSet* set = Set(series);
  return set ? set->color() : QColor();
}

double TTraceChart::ValueAxisTop() const { return timeAxis_->max(); }

int TTraceChart::MarkHeight() const { return QFontMetrics(font()).height() + 4 + ArrowLength; }

// The time axis reaches far enough above the largest bar for its mark to fit.
void TTraceChart::FitValueAxis() {
  if (fitting_) return;
  fitting_ = true;
  double largest = 0;
  for (const QList<qreal>& values : values_) {
    for (qreal value : values) largest = std::max(largest, value);
  }
  double top = std::max(largest, 5.0);
  const double plotHeight = chart()->plotArea().height();
  const double room = MarkHeight();
  top = plotHeight > 2 * room ? top * plotHeight / (plotHeight - room) : top * 2;
  // Times are whole milliseconds: no step below 1.
  const double step = NiceStep(std::max(1.0, top / 4));
  const double niceTop = std::ceil(top / step) * step;
  const int ticks = static_cast<int>(std::lround(niceTop / step)) + 1;
  if (timeAxis_->max() != niceTop || timeAxis_->min() != 0) timeAxis_->setRange(0, niceTop);
  if (timeAxis_->tickCount() != ticks) timeAxis_->setTickCount(ticks);
  fitting_ = false;
}

void TTraceChart::DrawMark(QPainter* painter, const QPointF& barTop, const QString& text) const {
  const QFontMetrics metrics(font());
  const QPointF tip(barTop.x(), barTop.y() - ArrowLength);
  painter->setPen(QPen(Qt::black, 1));
  painter->drawLine(barTop, tip);
  const int width = metrics.horizontalAdvance(text) + 4;
  const int height = metrics.height() + 2;
  const QRectF box(tip.x() - width / 2.0, tip.y() - height, width, height);
  painter->setBrush(QColor(255, 255, 225));
  painter->drawRect(box);
  painter->drawText(box, Qt::AlignCenter, text);
}

void TTraceChart::drawForeground(QPainter* painter, const QRectF& rect) {
  QChartView::drawForeground(painter, rect);
  QBarSet* maximum = sets_[Maximum];
  if (!markText_ || maximum->count() == 0) return;
  painter->save();
  painter->setFont(font());
  painter->setRenderHint(QPainter::Antialiasing, false);
  for (int i = 0; i < maximum->count(); ++i) {
    const QString text = QString::fromStdString(markText_(i));
    if (text.isEmpty()) continue;
    const QPointF top = chart()->mapToScene(chart()->mapToPosition(QPointF(i, maximum->at(i)), bars_));
    DrawMark(painter, top, text);
  }
  painter->restore();
}
