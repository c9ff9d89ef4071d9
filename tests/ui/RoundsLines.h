// Reading the rounds table back from the results list, as a user reads it:
// which lines are hops' rows, and what a row says.
#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "tests/ui/WindowFixture.h"

namespace uitest {

// The hop of a row of the rounds table ("   2  10.9.0.2 ..."), or 0 for
// any other line.
inline int HopOfLine(const QString& line) {
  bool ok = false;
  const int hop = line.left(4).trimmed().toInt(&ok);
  return ok && line.size() > 6 && line.mid(4, 2) == QLatin1String("  ") ? hop : 0;
}

// The hops of the rows, in list order.
inline std::vector<int> HopsListed(const TfrmTrace& window) {
  std::vector<int> hops;
  for (const QString& line : Lines(window))
    if (const int hop = HopOfLine(line)) hops.push_back(hop);
  return hops;
}

// The cells of hop `hop`'s row without the name after the address: hop,
// address (or the message), loss %, sent, last, ...; empty without a row.
inline QStringList CellsOf(const TfrmTrace& window, int hop) {
  const int row = window.RowOfHop(hop);
  if (row < 0) return {};
  QString text = window.lstLog->item(row)->text();
  text.remove(QRegularExpression(QStringLiteral("\\([^)]*\\)")));
  return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Requests hop `hop`'s row has sent, read from the row ("发送" column), or -1.
inline long long SentOf(const TfrmTrace& window, int hop) {
  const QStringList cells = CellsOf(window, hop);
  return cells.size() > 3 ? cells[3].toLongLong() : -1;
}

}  // namespace uitest
