// Reading the rounds table back from the results list, as a user reads it:
// which lines are hops' rows, and what a row says; and a run in rounds made
// by hand, for a report to open.
#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/WindowFixture.h"
#include "trace/Summary.h"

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
  // The English "path start" is two words.
  if (rest.size() > 2 && rest[0] == QStringLiteral("path") && rest[1] == QStringLiteral("start"))
    kind = rest.takeFirst() + QLatin1Char(' ') + rest.takeFirst();
  for (const char* mark : {"路由器", "路径", "待定", "路径起点", "router", "path", "undetermined"})
    if (kind.isEmpty() && rest.size() > 1 && rest.front() == QString::fromUtf8(mark)) kind = rest.takeFirst();
  QStringList ordered{cells.front()};
  // The address, or the message (which may have blanks in it), as one cell.
  ordered << rest.join(QLatin1Char(' ')) << numbers;
  if (!kind.isEmpty()) ordered << kind;
  return ordered;
}

// Requests hop `hop`'s row has sent, read from the row ("发送" column), or -1.
inline long long SentOf(const TfrmTrace& window, int hop) {
  const QStringList cells = CellsOf(window, hop);
  return cells.size() > 3 ? cells[3].toLongLong() : -1;
}

// One hop of a run in rounds made by hand: the address it answers from, its
// times, and the address its answers came from before round `since`; or,
// with no address, a hop that lost every request (a router's loss) with
// its lost request's message.
struct HandHop {
  std::string address;
  double best = 0, average = 0, worst = 0, deviation = 0;
  std::string before;
  std::uint64_t since = 0;
  std::string message;
};

inline HandHop Answering(std::string address, double best, double average, double worst, double deviation,
                         std::string before = {}, std::uint64_t since = 0) {
  return {std::move(address), best, average, worst, deviation, std::move(before), since, {}};
}

inline HandHop Silent(std::string message) { return {{}, 0, 0, 0, 0, {}, 0, std::move(message)}; }

// A run to `host` at `hostIP` of `rounds` rounds, one a second from `start`,
// each hop sending one request a round: an answering hop's time in round r
// is its best plus r modulo `spread` ms. The destination is the last hop
// when it answers from hostIP.
struct HandRounds {
  std::string host, hostIP;
  rounds::TimePoint start;
  std::uint64_t rounds = 0;
  int spread = 1;
  std::vector<HandHop> hops;
  std::vector<rounds::PathChangeView> changes;
  std::vector<std::pair<std::string, std::string>> names;  // address, host name

  trace::Summary Summary() const {
    trace::Summary summary;
    summary.Resolved = true;
    summary.HostName = host;
    summary.HostIP = hostIP;
    trace::RoundsReport report;
    for (int hop = 1; hop <= static_cast<int>(hops.size()); ++hop) {
      const HandHop& hand = hops[static_cast<std::size_t>(hop - 1)];
      rounds::HopView& view = report.view.hops.emplace_back();
      view.hop = hop;
      view.stats.sent = rounds;
      if (hand.address.empty()) {
        view.stats.loss_pct = 100;
        view.loss_kind = rounds::LossKind::Router;
      } else {
        view.address = hand.address;
        view.stats.received = rounds;
        view.stats.last = view.stats.best = hand.best;
        view.stats.worst = hand.worst;
        view.stats.avg = hand.average;
        view.stats.stdev = hand.deviation;
      }
      for (std::uint64_t round = 1; round <= rounds; ++round) {
        rounds::SampleView& sample = view.samples.emplace_back();
        sample.time = start + std::chrono::seconds(round);
        sample.round = round;
        if (!hand.address.empty()) {
          sample.rtt_ms = hand.best + static_cast<double>(round % static_cast<std::uint64_t>(spread));
          sample.address = round < hand.since ? hand.before : hand.address;
        }
      }
      report.messages.push_back(hand.message);
      trace::HopReport& line = summary.Hops.emplace_back();
      line.Hop = hop;
      line.Sent = static_cast<std::uint16_t>(rounds);
    }
    if (!hops.empty() && hops.back().address == hostIP) report.view.destination_hop = static_cast<int>(hops.size());
    report.view.events = changes;
    report.view.events_total = changes.size();
    report.names = names;
    report.roundsDone = rounds;
    summary.Rounds = std::move(report);
    return summary;
  }
};

}  // namespace uitest
