// How much of the window's thread a run in rounds takes, and how soon a row
// shows an answer: runs until stopped through the scripted helper (hop k
// answering after a few ms), on the offscreen platform, the chart shown with
// one hop's timeline (and, for comparison, hidden). Prints the thread's CPU
// seconds against the run's wall seconds, the rounds a second the hops made,
// and per answer of a hop whose row is in the list's view the time from its
// arrival (its request's send time plus its round-trip time) to the moment
// that row showed it. The thread is also
// the run's own (the core folds the outcomes on it), so its whole cost counts.
//
//   halvoro_rounds_window_bench [SECONDS]     (default 10 for 30 hops, half for 255)
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "trace/rounds/RunRounds.h"
#include "ui/HopTimeline.h"
#include "ui/Trace.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string HostOf(int hops) { return "rounds" + std::to_string(hops) + ".test"; }
std::string RouterOf(int hop) { return "10.7." + std::to_string(hop / 256) + "." + std::to_string(hop % 256); }

void ScriptRoute(int hops) {
  for (int hop = 1; hop <= hops; ++hop) {
    fakeicmp::Outcome o;
    o.address = fakenames::AddressOf(RouterOf(hop));
    o.status = hop == hops ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
    o.delayMs = static_cast<std::uint32_t>(1 + hop % 20);
    fakeicmp::SetScript(static_cast<std::uint8_t>(hop), {o});
  }
}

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

Figures Run(MeasuredWindow& window, int hops, int waitMs, int seconds, bool shown) {
  using Clock = std::chrono::steady_clock;
  fakeicmp::Reset();
  ScriptRoute(hops);
  window.Reset();
  window.edtHost->setText(QString::fromStdString(HostOf(hops)));
  window.edtHops->setValue(hops);
  window.edtWaitPeriod->setValue(waitMs);
  if (window.chkShowGraph->isChecked() != shown) window.chkShowGraph->click();
  // A hop in the middle selected once its row is there; the run stopped after `seconds`.
  QTimer::singleShot(1500, &window, [&window, hops] {
    const int row = window.RowOfHop(std::max(1, hops / 2));
    if (row >= 0) window.lstLog->setCurrentRow(row);
  });
  QTimer::singleShot(seconds * 1000, &window, [&window] { window.btnTrace->click(); });
  const Clock::time_point start = Clock::now();
  const double cpuBefore = ThreadCpuSeconds();
  window.btnTrace->click();
  Figures f;
  f.cpu = ThreadCpuSeconds() - cpuBefore;
  f.wall = std::chrono::duration<double>(Clock::now() - start).count();
  f.roundsPerSecond = f.wall > 0 ? static_cast<double>(window.roundsSent) / f.wall : 0;
  f.turnsPerSecond = f.wall > 0 ? static_cast<double>(window.turns) / f.wall : 0;
  f.answers = window.lagsMs.size();
  f.medianLag = Quantile(window.lagsMs, 0.5);
  f.p99Lag = Quantile(window.lagsMs, 0.99);
  f.maxLag = Quantile(window.lagsMs, 1.0);
  if (shown && window.pnlRounds->Timeline()->Hop() == 0) std::printf("       no timeline was shown\n");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  QApplication app(argc, argv);

  fakenames::TableNameService names;
  for (int hops : {30, 255}) names.AddForward(HostOf(hops), HostOf(hops), RouterOf(hops));
  fakenames::ScopedNameService scoped(names);
  TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());

  MeasuredWindow window;
  window.show();
  window.edtResponseTimeout->setValue(5000);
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
    std::printf("\n%s (%d s; GUI thread budget %.0f %% of a core, a row's update within 50 ms)\n", s.name, s.seconds,
                s.budgetPct);
    std::printf("%6s %8s %8s %7s %9s %8s %8s %11s %11s %11s\n", "chart", "wall s", "cpu s", "cpu %", "rounds/s",
                "turns/s", "answers", "lag med ms", "lag p99 ms", "lag max ms");
    for (const bool shown : {true, false}) {
      const Figures f = Run(window, s.hops, s.waitMs, s.seconds, shown);
      std::printf("%6s %8.2f %8.3f %6.2f%% %9.2f %8.0f %8zu %11.1f %11.1f %11.1f\n", shown ? "shown" : "hidden",
                  f.wall, f.cpu, f.wall > 0 ? 100.0 * f.cpu / f.wall : 0, f.roundsPerSecond, f.turnsPerSecond, f.answers, f.medianLag, f.p99Lag,
                  f.maxLag);
    }
  }
  return 0;
}
