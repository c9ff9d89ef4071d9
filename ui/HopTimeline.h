// The timeline of one hop in rounds: its round-trip time request by request
// over the time the samples span, lost requests marked along the top, the
// hop's path changes marked on the time axis. Samples that share a pixel
// column are drawn as that column's smallest to largest time, so that the
// picture stays readable however long the run (the core keeps a bounded
// number of samples per hop; any number fits).
#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

#include "trace/rounds/RoundsView.h"

// The samples of a span of time put into `columns` equal columns, oldest first.
struct TimelineBin {
  int answered = 0, lost = 0;
  double least = 0, most = 0;  // ms, of the answered ones
};
std::vector<TimelineBin> BinSamples(const std::vector<rounds::SampleView>& samples, rounds::TimePoint from,
                                    rounds::TimePoint to, int columns);

// "0:45", "12:30", "1:05:00": a time span in whole seconds.
QString SpanText(long long seconds);

// What one drawing of the timeline holds, in the widget's coordinates.
struct TTimelineLayout {
  struct Text {
    QRectF rect;
    QString text;
  };
  QSize size;
  QRectF plot;
  double timeTop = 1;  // ms at the top of the plot
  rounds::TimePoint from, to;
  std::vector<TimelineBin> bins;  // one per pixel column of the plot
  QList<QRectF> ranges;           // a column's least to most time
  QList<QRectF> losses;           // a column's lost requests, along the top
  QList<QRectF> changes;          // a path change: its mark under the time axis
  QList<Text> texts;              // labels and the title, each whole
};

class THopTimeline : public QWidget {
  Q_OBJECT

 public:
  explicit THopTimeline(QWidget* parent = nullptr);

  // The hop to show and the run's path changes (those of other hops are left out).
  void SetHop(const rounds::HopView& hop, const std::vector<rounds::PathChangeView>& changes);
  void Clear();
  int Hop() const { return hop_.hop; }

  TTimelineLayout Draw(QPainter& painter) const;
  TTimelineLayout Layout() const;
  const TTimelineLayout& LastLayout() const { return last_; }

  QSize sizeHint() const override { return QSize(459, 112); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  rounds::HopView hop_;
  std::vector<rounds::PathChangeView> changes_;
  TTimelineLayout last_;
};
