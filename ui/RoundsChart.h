// The chart of a run in rounds: per hop the range from its best to its worst
// time (a blue bar) with its average marked (a black diamond), its loss drawn
// under it (a bar as high as the share lost: vermillion and solid when the
// loss continues along the path, orange and hatched when only that router
// declines, bluish green and dotted while whose it is is not yet known), and
// a hop without any answer marked with a grey cross over a hatched band; the
// hop where loss on the path starts has a black bar through its loss band. Colours from the Okabe-Ito palette, each with a shape or fill
// of its own. Every text is whole or left out, as in the one-shot chart.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "trace/rounds/RoundsView.h"

struct TRoundsLayout {
  struct Column {
    int hop = 0;
    QRectF range;      // best to worst; empty without answers
    QPointF average;   // the diamond's centre
    QRectF loss;       // in the loss band; empty without loss
    rounds::LossKind kind = rounds::LossKind::None;
    bool pathLossStart = false;  // marked by a black bar through the loss band
    bool silent = false;  // sent to, never answered
    QRectF band;          // the column's width over the plot
  };
  struct Text {
    QRectF rect;
    QString text;
  };
  QSize size;
  QRectF plot;      // the times
  QRectF lossBand;  // under it: 0 to 100 % lost
  double timeTop = 1;
  int hopStep = 1;
  QList<Column> columns;
  QList<Text> texts;  // labels and legend, each whole, none touching another
  QList<QRectF> swatches;
  QList<int> swatchShapes;  // what each swatch shows
};

class TRoundsChart : public QWidget {
  Q_OBJECT

 public:
  explicit TRoundsChart(QWidget* parent = nullptr);

  void SetRun(const rounds::RunView& run);
  const rounds::RunView& Run() const { return run_; }

  TRoundsLayout Layout() const;
  TRoundsLayout Draw(QPainter& painter) const;
  const TRoundsLayout& LastLayout() const { return last_; }
  // The hop (number) whose column holds the point, or 0.
  int HopAt(const QPointF& position) const;

  QSize sizeHint() const override { return QSize(459, 112); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  rounds::RunView run_;
  TRoundsLayout last_;
};
