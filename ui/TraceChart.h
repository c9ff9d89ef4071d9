// The chart of a trace: for every hop three bars side by side (minimum,
// maximum and average time), labelled with the hop number, and above each
// maximum bar a mark whose text is asked for by point index every time the
// chart is drawn. Qt Charts stays behind this class.
//
// The points are kept here and handed to Qt Charts once per pass of the event
// loop while the chart is shown (a hop's three points make one update), and
// when it is shown; a hidden chart costs nothing while a run fills it.
#pragma once

#include <QChartView>
#include <QStringList>
#include <functional>
#include <string>

class QBarCategoryAxis;
class QBarSeries;
class QBarSet;
class QValueAxis;

class TTraceChart : public QChartView {
  Q_OBJECT

 public:
  // The three series, in the order of the legend and of the bars at each hop.
  enum Series { Minimum = 0, Maximum = 1, Average = 2, SeriesCount = 3 };
  // Height of the line between a bar and its mark.
  static constexpr int ArrowLength = 20;

  explicit TTraceChart(QWidget* parent = nullptr);

  // Removes every point of one series.
  void ClearSeries(int series);
  // Adds a point at the next index of the series; `label` names it on the hop axis.
  void AppendPoint(int series, double value, const QString& label);

  using MarkTextSource = std::function<std::string(int valueIndex)>;
  void SetMarkTextSource(MarkTextSource source) { markText_ = std::move(source); }

  // Hands the points to the drawing now (it happens by itself before the
  // chart is drawn).
  void Sync();

  int PointCount(int series) const;
  double PointValue(int series, int index) const;
  QString SeriesTitle(int series) const;
  QColor SeriesColor(int series) const;
  QStringList HopLabels() const { return categories_; }
  double ValueAxisTop() const;

  QSize sizeHint() const override { return QSize(459, 112); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void showEvent(QShowEvent* event) override;

 private:
  QBarSet* Set(int series) const;
  void ScheduleSync();
  static void SyncSet(QBarSet& set, const QList<qreal>& values);
  void SyncCategories();
  void FitValueAxis();
  int MarkHeight() const;
  void DrawMark(QPainter* painter, const QPointF& barTop, const QString& text) const;

  QBarSeries* bars_ = nullptr;
  QBarSet* sets_[SeriesCount] = {};
  QBarCategoryAxis* hopAxis_ = nullptr;
  QValueAxis* timeAxis_ = nullptr;
  QList<qreal> values_[SeriesCount];
  QStringList categories_;  // one per hop, as many as the longest series has points
  MarkTextSource markText_;
  bool dirty_ = false;
  bool syncQueued_ = false;
  bool fitting_ = false;
};
