// Reading the rounds table back from the results list, as a user reads it:
// which lines are hops' rows, and what a row says.
#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <vector>

#include "tests/ui/WindowFixture.h"

namespace uitest {

// The hop of a row of the rounds table ("  2   33.3 ... 10.9.0.2"), or 0
// for any other line.
inline int HopOfLine(const QString& line) {
  bool ok = false;
  const int hop = line.left(3).trimmed().toInt(&ok);
  return ok && line.size() > 4 && line.at(3) == QLatin1Char(' ') ? hop : 0;
}

// The hops of the rows, in list order.
inline std::vector<int> HopsListed(const TfrmTrace& window) {
  std::vector<int> hops;
  for (const QString& line : Lines(window))
    if (const int hop = HopOfLine(line)) hops.push_back(hop);
  return hops;
}

// The cells of hop `hop`'s row without the name after the address, in the
// terminal table's order: hop, address (or the message), loss %, sent,
// last, average, best, worst, deviation, then the loss kind if any; empty
// without a row. The window's row has the numbers first, then the kind,
// then the address.
inline QStringList CellsOf(const TfrmTrace& window, int hop) {
  const int row = window.RowOfHop(hop);
  if (row < 0) return {};
  QString text = window.lstLog->item(row)->text();
  text.remove(QRegularExpression(QStringLiteral("\\([^)]*\\)")));
  QStringList cells = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  constexpr int kNumbers = 7;
  if (cells.size() < 1 + kNumbers + 1) return cells;
  const QStringList numbers = cells.mid(1, kNumbers);
  QStringList rest = cells.mid(1 + kNumbers);
  QString kind;
  if (rest.front() == QStringLiteral("路由器") || rest.front() == QStringLiteral("路径")) kind = rest.takeFirst();
  QStringList ordered{cells.front()};
  ordered << rest << numbers;
  if (!kind.isEmpty()) ordered << kind;
  return ordered;
}

// Requests hop `hop`'s row has sent, read from the row ("发送" column), or -1.
inline long long SentOf(const TfrmTrace& window, int hop) {
  const QStringList cells = CellsOf(window, hop);
  return cells.size() > 3 ? cells[3].toLongLong() : -1;
}

}  // namespace uitest
