// How much of the window's thread a run in rounds takes, and how soon a row
// shows an answer: runs until stopped through the scripted helper (hop k
// answering after a few ms), on the offscreen platform, the chart shown with
// one hop's timeline (and, for comparison, hidden). Prints the thread's CPU
// seconds against the wall seconds measured, the rounds a second the hops
// made, and per answer of a hop whose row is in the list's view the time from
// its arrival (its request's send time plus its round-trip time) to the
// moment that row showed it. The thread is also the run's own (the core folds
// the outcomes on it), so its whole cost counts. The figures are the steady
// state: the first 3 s of each run (starting the workers, the first rows, the
// hop selected) and its end (stopping and joining them) are not measured.
//
//   halvoro_rounds_window_bench [SECONDS]     (measured; default 10 for 30 hops, half for 255)
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/gui/ScriptedWindow.h"
#include "trace/rounds/RunRounds.h"
#include "ui/HopTimeline.h"

namespace {

using guibench::ScriptedRoutes;
using guibench::ThreadCpuSeconds;

// What is not measured at a run's start: the 255 workers started, the first
// rows listed and the hop in the middle selected (at 1.5 s).
constexpr int kWarmUpMs = 3000;


// The window, watching what it is told and what its rows show: for each hop
// the arrival of the answers not yet shown, and the lag once its row changed.
class MeasuredWindow : public TfrmTrace {
 public:
  std::vector<double> lagsMs;
  std::uint64_t roundsSent = 0;
  std::uint64_t turns = 0;

  void Reset() {
    lagsMs.clear();
    received_.assign(256, 0);
    pending_.assign(256, std::nullopt);
    texts_.assign(256, QString());
    roundsSent = 0;
    turns = 0;
  }

  void ShowRounds(const trace::RoundsProgress& progress) override {
    const rounds::RunRounds& run = progress.rounds;
    ++turns;
    bool anyPending = false;
    for (int hop = 1; hop <= run.HopCount(); ++hop) {
      const rounds::AnswerStats& stats = run.Hop(hop).Stats();
      roundsSent = std::max<std::uint64_t>(roundsSent, stats.sent);
      anyPending = anyPending || pending_[hop];
      if (stats.received <= received_[hop]) continue;
      received_[hop] = stats.received;
      if (pending_[hop]) continue;  // the oldest unshown answer counts
      anyPending = true;
      const rounds::SampleRing& recent = run.Hop(hop).Recent();
      for (std::size_t i = recent.Size(); i-- > 0;) {
        if (!recent[i].rttMs) continue;
        pending_[hop] = recent[i].time + std::chrono::duration_cast<rounds::Clock::duration>(
                                             std::chrono::duration<double, std::milli>(*recent[i].rttMs));
        break;
      }
    }
    TfrmTrace::ShowRounds(progress);
    if (!anyPending) return;
    const auto now = rounds::Clock::now();
    for (int hop = 1; hop <= run.HopCount(); ++hop) {
      if (!pending_[hop]) continue;
      const int row = RowOfHop(hop);
      if (row < 0) continue;
      // A row out of the list's view is not on screen: it follows later.
      const QRect rect = lstLog->visualItemRect(lstLog->item(row));
      if (!rect.intersects(lstLog->viewport()->rect())) {
        pending_[hop].reset();
        texts_[hop].clear();
        continue;
      }
      const QString text = lstLog->item(row)->text();
      if (text == texts_[hop]) continue;
      texts_[hop] = text;
      lagsMs.push_back(std::chrono::duration<double, std::milli>(now - *pending_[hop]).count());
      pending_[hop].reset();
    }
  }

 private:
  std::vector<std::uint64_t> received_;
  std::vector<std::optional<rounds::TimePoint>> pending_;
  std::vector<QString> texts_;
};

struct Figures {
  double wall = 0, cpu = 0, turnsPerSecond = 0, roundsPerSecond = 0, medianLag = 0, p99Lag = 0, maxLag = 0;
  std::size_t answers = 0;
};

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// A run of `hops` hops, `waitMs` ms between a hop's requests, measured for
// `seconds` after the warm-up and stopped at once.
Figures Run(MeasuredWindow& window, const ScriptedRoutes& routes, int hops, int waitMs, int seconds, bool shown) {
  using Clock = std::chrono::steady_clock;
  fakeicmp::Reset();
  routes.Script(hops, [](int hop) { return static_cast<std::uint32_t>(1 + hop % 20); });
  window.Reset();
  window.edtHost->setText(QString::fromStdString(routes.HostOf(hops)));
  window.edtHops->setValue(hops);
  window.edtWaitPeriod->setValue(waitMs);
  if (window.chkShowGraph->isChecked() != shown) window.chkShowGraph->click();
  // A hop in the middle selected once its row is there.
  QTimer::singleShot(1500, &window, [&window, hops] {
    const int row = window.RowOfHop(std::max(1, hops / 2));
    if (row >= 0) window.lstLog->setCurrentRow(row);
  });
  // Measured from the end of the warm-up to the stop, the stop itself (the
  // workers joined) left out; on time to the millisecond (a coarse timer
  // may fire 5 % early).
  Clock::time_point start;
  double cpuBefore = 0;
  std::uint64_t roundsBefore = 0;
  QTimer::singleShot(kWarmUpMs, Qt::PreciseTimer, &window, [&] {
    start = Clock::now();
    cpuBefore = ThreadCpuSeconds();
    roundsBefore = window.roundsSent;
    window.turns = 0;
    window.lagsMs.clear();
  });
  Figures f;
  std::vector<double> lagsMs;
  std::uint64_t turns = 0, rounds = 0;
  QTimer::singleShot(kWarmUpMs + seconds * 1000, Qt::PreciseTimer, &window, [&] {
    f.cpu = ThreadCpuSeconds() - cpuBefore;
    f.wall = std::chrono::duration<double>(Clock::now() - start).count();
    rounds = window.roundsSent - roundsBefore;
    turns = window.turns;
    lagsMs = window.lagsMs;
    window.btnTrace->click();
  });
  window.btnTrace->click();
  f.roundsPerSecond = f.wall > 0 ? static_cast<double>(rounds) / f.wall : 0;
  f.turnsPerSecond = f.wall > 0 ? static_cast<double>(turns) / f.wall : 0;
  f.answers = lagsMs.size();
  f.medianLag = Quantile(lagsMs, 0.5);
  f.p99Lag = Quantile(lagsMs, 0.99);
  f.maxLag = Quantile(lagsMs, 1.0);
  if (shown && window.pnlRounds->Timeline()->Hop() == 0) std::printf("       no timeline was shown\n");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  QApplication app(argc, argv);

  const ScriptedRoutes routes("rounds", "10.7", {30, 255});
  MeasuredWindow window;
  guibench::ShowForBench(window);
  window.chkRounds->setChecked(true);

  struct Setting {
    const char* name;
    int hops, waitMs, seconds;
    double budgetPct;
  };
  const Setting settings[] = {
      {"30 hops, one round a second", 30, 1000, seconds, 2.0},
      {"255 hops, ten rounds a second", 255, 100, std::max(2, seconds / 2), 10.0},
  };
  for (const Setting& s : settings) {
    std::printf("\n%s (%d s after %d s of warm-up; GUI thread budget %.0f %% of a core, a row's update within 50 ms)\n",
                s.name, s.seconds, kWarmUpMs / 1000, s.budgetPct);
    std::printf("%6s %8s %8s %7s %9s %8s %8s %11s %11s %11s\n", "chart", "wall s", "cpu s", "cpu %", "rounds/s",
                "turns/s", "answers", "lag med ms", "lag p99 ms", "lag max ms");
    for (const bool shown : {true, false}) {
      const Figures f = Run(window, routes, s.hops, s.waitMs, s.seconds, shown);
      std::printf("%6s %8.2f %8.3f %6.2f%% %9.2f %8.0f %8zu %11.1f %11.1f %11.1f\n", shown ? "shown" : "hidden",
                  f.wall, f.cpu, f.wall > 0 ? 100.0 * f.cpu / f.wall : 0, f.roundsPerSecond, f.turnsPerSecond, f.answers, f.medianLag, f.p99Lag,
                  f.maxLag);
    }
  }
  return 0;
}
