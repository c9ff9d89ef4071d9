// Checks of a drawing of the chart as a person reads it: every text whole,
// inside the chart and clear of every other text and legend box.
#pragma once

#include <QFontMetricsF>
#include <QList>
#include <QString>

#include "ui/TraceChart.h"

namespace charttest {

inline QString Describe(const TChartLayout::Text& text) {
  return QStringLiteral("\"%1\" at %2,%3 %4x%5")
      .arg(text.text)
      .arg(text.rect.x())
      .arg(text.rect.y())
      .arg(text.rect.width())
      .arg(text.rect.height());
}

// Every text whole (its box holds the text in its font), inside the chart,
// and touching no other text or legend box. Returns what is wrong, or nothing.
inline QString LayoutFault(const TChartLayout& layout) {
  const QRectF chart(QPointF(0, 0), QSizeF(layout.size));
  for (int i = 0; i < layout.texts.size(); ++i) {
    const TChartLayout::Text& text = layout.texts[i];
    const QFontMetricsF metrics(text.font);
    const double length = metrics.horizontalAdvance(text.text), thickness = metrics.height();
    const QSizeF needed = text.rotated ? QSizeF(thickness, length) : QSizeF(length, thickness);
    if (text.rect.width() + 0.5 < needed.width() || text.rect.height() + 0.5 < needed.height())
      return QStringLiteral("cut: ") + Describe(text);
    if (!chart.contains(text.rect)) return QStringLiteral("outside the chart: ") + Describe(text);
    for (int j = i + 1; j < layout.texts.size(); ++j) {
      if (text.rect.intersects(layout.texts[j].rect))
        return QStringLiteral("overlap: ") + Describe(text) + " and " + Describe(layout.texts[j]);
    }
    for (const QRectF& swatch : layout.swatches) {
      if (text.rect.intersects(swatch)) return QStringLiteral("over a legend box: ") + Describe(text);
    }
  }
  return QString();
}

inline QList<TChartLayout::Text> TextsOf(const TChartLayout& layout, TChartLayout::Kind kind) {
  QList<TChartLayout::Text> texts;
  for (const TChartLayout::Text& text : layout.texts) {
    if (text.kind == kind) texts.append(text);
  }
  return texts;
}

// The same for the rounds' chart and a hop's timeline, whose texts are all
// in the widget's font: `Text` has a rect and a text.
template <typename Text>
QString TextsFault(const QList<Text>& texts, const QList<QRectF>& swatches, QSize size, const QFont& font) {
  const QRectF whole(QPointF(0, 0), QSizeF(size));
  const QFontMetricsF metrics(font);
  for (int i = 0; i < texts.size(); ++i) {
    const QRectF& rect = texts[i].rect;
    const QString where = QStringLiteral(" \"%1\" at %2,%3 %4x%5")
                              .arg(texts[i].text)
                              .arg(rect.x())
                              .arg(rect.y())
                              .arg(rect.width())
                              .arg(rect.height());
    if (rect.width() + 0.5 < metrics.horizontalAdvance(texts[i].text) || rect.height() + 0.5 < metrics.height())
      return QStringLiteral("cut:") + where;
    if (!whole.contains(rect)) return QStringLiteral("outside:") + where;
    for (int j = i + 1; j < texts.size(); ++j)
      if (rect.intersects(texts[j].rect)) return QStringLiteral("overlap:") + where + " / " + texts[j].text;
    for (const QRectF& swatch : swatches)
      if (rect.intersects(swatch)) return QStringLiteral("over a legend box:") + where;
  }
  return QString();
}

}  // namespace charttest
