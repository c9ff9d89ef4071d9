// How much of the window's thread a trace takes: traces through the scripted
// helper, whose hop k answers each of its queries after k x STEP ms, run by a
// click on the trace button on the offscreen platform, once with the chart
// hidden and once with it shown. Prints the thread's CPU seconds against the
// trace's wall seconds, how late each hop line appeared after the moment its
// hop's last answer was due, and how late the last hop line came. Three
// settings: 30 hops with the window's defaults (10 queries, 250 ms after each);
// a dense 30-hop trace of 3 queries without pauses, whose lines come about
// 30 ms apart; and 255 hops of 3 queries without pauses, hop k answering after
// k x 2 ms, whose lines come 6 ms apart.
//
//   halvoro_gui_bench [RUNS] [STEP_MS]     (defaults 3 and 10)
#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gui/ScriptedWindow.h"

namespace {

using guibench::ScriptedRoutes;
using guibench::ThreadCpuSeconds;

struct Setting {
  const char* name;
  int hops;
  int queries;
  int waitMs;
  int stepMs;  // 0: the command line's STEP_MS
};

struct Figures {
  double wall = 0, cpu = 0, maxLag = 0, lastLag = 0;
  int lines = 0;
};

// Hops 1..N-1 are routers; the destination answers at hop N. Hop k answers
// after k x stepMs ms.
Figures Run(TfrmTrace& window, const ScriptedRoutes& routes, const Setting& setting, int stepMs) {
  using Clock = std::chrono::steady_clock;
  fakeicmp::Reset();
  routes.Script(
      setting.hops, [stepMs](int hop) { return static_cast<std::uint32_t>(hop * stepMs); },
      [](int hop) { return static_cast<std::uint32_t>(hop); });
  std::vector<Clock::time_point> appeared;
  auto connection = QObject::connect(window.lstLog->model(), &QAbstractItemModel::rowsInserted,
                                     [&] { appeared.push_back(Clock::now()); });
  const Clock::time_point start = Clock::now();
  const double cpuBefore = ThreadCpuSeconds();
  window.btnTrace->click();
  Figures f;
  f.cpu = ThreadCpuSeconds() - cpuBefore;
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  QObject::disconnect(connection);
  f.lines = window.lstLog->count();

  // Lines 0 and 1 are the headers; line 1 + k is hop k, due once its last
  // query has been answered and paused after. The last hop's worker is the
  // last to end.
  for (int hop = 1; hop <= setting.hops && hop + 1 < static_cast<int>(appeared.size()); ++hop) {
    const double due = setting.queries * (hop * stepMs + setting.waitMs) / 1000.0;
    const double at = std::chrono::duration<double>(appeared[hop + 1] - start).count();
    f.maxLag = std::max(f.maxLag, (at - due) * 1000.0);
    if (hop == setting.hops) f.lastLag = (at - due) * 1000.0;
  }
  return f;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int step = argc > 2 ? std::atoi(argv[2]) : 10;
  QApplication app(argc, argv);

  const ScriptedRoutes routes("bench", "10.8", {30, 255});
  TfrmTrace window;
  guibench::ShowForBench(window);

  const Setting settings[] = {
      {"defaults", 30, 10, 250, 0},
      {"dense", 30, 3, 0, 0},
      {"wide", 255, 3, 0, 2},
  };
  for (const Setting& setting : settings) {
    const int stepMs = setting.stepMs > 0 ? setting.stepMs : step;
    window.edtHost->setText(QString::fromStdString(routes.HostOf(setting.hops)));
    window.edtHops->setValue(setting.hops);
    window.edtPingQueries->setValue(setting.queries);
    window.edtWaitPeriod->setValue(setting.waitMs);
    std::printf("\n%s: %d-hop trace, %d queries per hop, %d ms after each, hop k answering after k x %d ms\n",
                setting.name, setting.hops, setting.queries, setting.waitMs, stepMs);
    std::printf("%6s %4s %9s %9s %8s %15s %16s\n", "chart", "run", "wall s", "cpu s", "cpu %", "max line lag ms",
                "last line lag ms");
    double medianCpu[2] = {};
    for (const bool chart : {false, true}) {
      if (window.chkShowGraph->isChecked() != chart) window.chkShowGraph->click();
      std::vector<double> cpus;
      for (int run = 1; run <= runs; ++run) {
        const Figures f = Run(window, routes, setting, stepMs);
        cpus.push_back(f.cpu);
        std::printf("%6s %4d %9.3f %9.4f %7.2f%% %15.1f %16.1f\n", chart ? "shown" : "hidden", run, f.wall, f.cpu,
                    f.wall > 0 ? 100.0 * f.cpu / f.wall : 0, f.maxLag, f.lastLag);
        if (f.lines != setting.hops + 3) std::printf("       unexpected report: %d lines\n", f.lines);
      }
      medianCpu[chart ? 1 : 0] = Median(cpus);
    }
    std::printf("median GUI CPU: chart hidden %.4f s, shown %.4f s, shown/hidden %.2fx\n", medianCpu[0], medianCpu[1],
                medianCpu[0] > 0 ? medianCpu[1] / medianCpu[0] : 0);
  }
  return 0;
}
