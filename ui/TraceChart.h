// The chart of a trace: for every hop three bars side by side (minimum,
// maximum and average time), labelled with the hop number, and above each
// maximum bar a mark whose text is asked for by point index every time the
// chart is drawn. Hovering a hop's bars shows its times, address and name.
//
// The chart draws itself with QPainter from a layout made for every drawing
// (TChartLayout), in which every text is whole or left out:
// - the time axis steps by 1, 2 or 5 times a power of ten milliseconds, the
//   smallest such step whose labels do not touch, and reaches far enough above
//   the largest bar for that bar's mark;
// - the hop axis labels every k-th hop (k = 1, 2, 5, 10, 20 ...), the smallest
//   k whose labels do not touch, and always the first and the last hop; a
//   label that would touch the first or the last is left out;
// - marks are placed highest bar first (the earlier hop first between equal
//   bars); a mark that would touch one already placed, or leave the chart at
//   the top, is left out, and the hop's tooltip still gives its address;
// - the legend and the axis titles are drawn only where they fit whole.
// Points handed over while the chart is hidden cost nothing until it is shown.
#pragma once

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QStaticText>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QPainter;

// What one drawing of the chart holds, in the chart's own coordinates.
struct TChartLayout {
  enum Kind { Legend, TimeTitle, TimeLabel, HopTitle, HopLabel, Mark };
  struct Text {
    Kind kind;
    QRectF rect;  // the box the text is drawn in, whole
    QString text;
    QFont font;            // the font it is drawn in
    bool rotated = false;  // drawn upwards, reading from the bottom
    int hop = -1;          // point index of a hop label or mark
  };
  QSize size;
  QRectF plot;             // the bars' area; the axes run along its left and bottom edges
  double timeTop = 1;      // milliseconds at the top of the plot
  double timeStep = 1;     // milliseconds between two time labels
  int hopStep = 1;         // k: every k-th hop is labelled
  int hops = 0;            // bar groups
  QList<Text> texts;       // everything written on the chart
  QList<QRectF> swatches;  // the legend's colour boxes, in series order

  double GroupWidth() const { return hops > 0 ? plot.width() / hops : plot.width(); }
  // The column of bar group `hop` (point index), from the top of the chart to the plot's bottom.
  QRectF GroupRect(int hop) const;
  double TimeToY(double ms) const;
  // The one bar geometry: each hop's three bars stand side by side in the
  // middle of its width. BarWidth is one bar's; BarEdge(hop, s) is the left
  // edge of bar s (0 minimum, 1 maximum, 2 average), and BarEdge(hop, 1.5)
  // the middle of the maximum bar, where its mark points.
  double BarWidth() const;
  double BarEdge(int hop, double series) const;
};

class TTraceChart : public QWidget {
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

  // What the tooltip of a hop tells beyond its times.
  struct HopDetails {
    std::string Address;  // the answering node, empty when none answered
    std::string Name;     // its host name, when looked up and found
    std::string Message;  // why none answered
    std::string Owner;    // who runs the node's network, when that was asked
    // Where more than one node answered: each of them with its figures,
    // shown in place of Address and Name.
    std::vector<std::string> Responders;
  };
  using HopDetailsSource = std::function<HopDetails(int valueIndex)>;
  void SetHopDetailsSource(HopDetailsSource source) { hopDetails_ = std::move(source); }

  // Asks for a drawing of the points handed over so far.
  void Sync() { update(); }

  int PointCount(int series) const;
  double PointValue(int series, int index) const;
  QString SeriesTitle(int series) const;
  QColor SeriesColor(int series) const;
  QStringList HopLabels() const { return categories_; }
  // Milliseconds at the top of the time axis at the chart's current size.
  double ValueAxisTop() const;

  // Draws the chart at its current size with `painter` (a picture, a printer,
  // the screen) and returns what it drew.
  TChartLayout Draw(QPainter& painter) const;
  // What the last drawing on the screen held.
  const TChartLayout& LastLayout() const { return last_; }
  // The bar group (point index) under a point of the chart, or -1.
  int HopAt(const QPointF& position) const;
  // The tooltip text of bar group `index`.
  QString HopToolTip(int index) const;

  QSize sizeHint() const override { return QSize(459, 112); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Texts laid out once and kept, with their widths: a drawing of 255 hops
  // writes several hundred of them, most of them the same as the last time.
  struct TextCache {
    struct Entry {
      QStaticText text;
      double advance = 0;  // whole pixels
    };
    QFont font;
    QHash<QString, Entry> texts;
    double Advance(const QString& text) { return Get(text).advance; }
    const Entry& Get(const QString& text);
  };
  TextCache& CacheFor(const QFont& font) const;
  void DrawText(QPainter& painter, const TChartLayout::Text& text, Qt::Alignment alignment) const;
  const QImage& RotatedTitle(const TChartLayout::Text& text, qreal ratio) const;

  TChartLayout Layout(bool askMarks) const;
  void PlaceHopLabels(TChartLayout& layout, double labelRow, double line, double hopLabelWidth,
                      double rightmost) const;
  void PlaceMarks(TChartLayout& layout, double line) const;
  int Hops() const;
  double Largest() const;

  QList<double> values_[SeriesCount];
  QStringList categories_;  // one per hop, as many as the longest series has points
  MarkTextSource markText_;
  HopDetailsSource hopDetails_;
  TChartLayout last_;
  mutable TextCache labelTexts_, titleTexts_;
  mutable QImage rotatedTitle_;
  mutable QString rotatedTitleKey_;
};
