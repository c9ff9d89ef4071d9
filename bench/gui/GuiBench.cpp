// How much of the window's thread a trace takes: a 30-hop trace through the
// scripted helper, whose hop k answers each of its queries after k x STEP ms,
// run by a click on the trace button on the offscreen platform. Prints the
// thread's CPU seconds against the trace's wall seconds, and how late each hop
// line appeared after the moment its hop's last answer was due. Two settings:
// the window's defaults (10 queries, 250 ms after each), and a dense trace of
// 3 queries without pauses, whose lines come about 30 ms apart.
//
//   halvoro_gui_bench [RUNS] [STEP_MS] [--chart]     (defaults 3 and 10; --chart shows the chart)
#include <QApplication>
#include <QListWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "ui/Trace.h"

namespace {

constexpr int kHops = 30;

struct Setting {
  const char* name;
  int queries;
  int waitMs;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Hops 1..29 are routers 10.8.0.k; the destination 10.8.0.30 answers at hop 30.
void ScriptRoute(int stepMs) {
  for (int hop = 1; hop <= kHops; ++hop) {
    fakeicmp::Outcome o;
    o.address = fakenames::AddressOf("10.8.0." + std::to_string(hop));
    o.rtt = static_cast<std::uint32_t>(hop);
    o.status = hop == kHops ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
    o.delayMs = static_cast<std::uint32_t>(hop * stepMs);
    fakeicmp::SetScript(static_cast<std::uint8_t>(hop), {o});
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int stepMs = argc > 2 ? std::atoi(argv[2]) : 10;
  const bool chart = argc > 3 && std::string(argv[3]) == "--chart";
  QApplication app(argc, argv);

  fakenames::TableNameService names;
  names.AddForward("bench.test", "bench.test", "10.8.0.30");
  fakenames::ScopedNameService scoped(names);
  TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());

  TfrmTrace window;
  window.show();
  window.edtHost->setText(QStringLiteral("bench.test"));
  window.edtHops->setValue(kHops);
  window.edtResponseTimeout->setValue(5000);
  if (chart) window.chkShowGraph->click();

  using Clock = std::chrono::steady_clock;
  double worst = 0;
  for (const Setting setting : {Setting{"defaults", 10, 250}, Setting{"dense", 3, 0}}) {
    window.edtPingQueries->setValue(setting.queries);
    window.edtWaitPeriod->setValue(setting.waitMs);
    std::printf("\n%s: %d-hop trace, %d queries per hop, %d ms after each, hop k answering after k x %d ms, chart %s\n",
                setting.name, kHops, setting.queries, setting.waitMs, stepMs, chart ? "shown" : "hidden");
    std::printf("%4s %10s %10s %8s %16s\n", "run", "wall s", "cpu s", "cpu %", "max line lag ms");
    for (int run = 1; run <= runs; ++run) {
      fakeicmp::Reset();
      ScriptRoute(stepMs);
      std::vector<Clock::time_point> appeared;
      auto connection = QObject::connect(window.lstLog->model(), &QAbstractItemModel::rowsInserted,
                                         [&] { appeared.push_back(Clock::now()); });
      const Clock::time_point start = Clock::now();
      const double cpuBefore = ThreadCpuSeconds();
      window.btnTrace->click();
      const double cpu = ThreadCpuSeconds() - cpuBefore;
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      QObject::disconnect(connection);

      // Lines 0 and 1 are the headers; line 1 + k is hop k, due once its last
      // query has been answered and paused after.
      double lag = 0;
      for (int hop = 1; hop <= kHops && hop + 1 < static_cast<int>(appeared.size()); ++hop) {
        const double due = setting.queries * (hop * stepMs + setting.waitMs) / 1000.0;
        const double at = std::chrono::duration<double>(appeared[hop + 1] - start).count();
        lag = std::max(lag, (at - due) * 1000.0);
      }
      const double percent = wall > 0 ? 100.0 * cpu / wall : 0;
      worst = std::max(worst, percent);
      std::printf("%4d %10.3f %10.4f %7.2f%% %16.1f\n", run, wall, cpu, percent, lag);
      if (window.lstLog->count() != kHops + 3)
        std::printf("     unexpected report: %d lines\n", window.lstLog->count());
    }
  }
  std::printf("\nworst %.2f%% of one core (goal: under 2%%)\n", worst);
  return 0;
}
