// What the rounds' widgets cost the window's thread: one round's update of
// the rounds chart (every hop) and of a hop's timeline (120 samples), drawn
// at the chart's default size, repeated; thread CPU per update printed for
// 30 and 255 hops. Run under Xvfb (or offscreen) by hand:
//   QT_QPA_PLATFORM=offscreen build/default/bin/halvoro_rounds_widgets_bench
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "ui/HopTimeline.h"
#include "ui/RoundsChart.h"

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

rounds::RunView RunOf(int hops, int round) {
  rounds::RunView run;
  const auto start = std::chrono::system_clock::now();
  for (int i = 1; i <= hops; ++i) {
    rounds::HopView hop;
    hop.hop = i;
    hop.address = "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    hop.stats.sent = static_cast<std::uint64_t>(round);
    hop.stats.received = hop.stats.sent - hop.stats.sent / 10;
    hop.stats.loss_pct = 10;
    hop.loss_kind = i % 3 ? rounds::LossKind::Path : rounds::LossKind::Router;
    hop.stats.best = i;
    hop.stats.worst = 3.0 * i + round % 7;
    hop.stats.avg = 2.0 * i;
    for (int s = 0; s < 120; ++s) {
      rounds::SampleView sample;
      sample.time = start + std::chrono::seconds(s);
      if (s % 9) sample.rtt_ms = i + std::sin(s + round);
      hop.samples.push_back(sample);
    }
    run.hops.push_back(std::move(hop));
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  constexpr int kRounds = 200;
  for (int hops : {30, 255}) {
    TRoundsChart chart;
    THopTimeline timeline;
    chart.resize(459, 112);
    timeline.resize(459, 112);
    QImage image(459, 112, QImage::Format_RGB32);
    std::vector<rounds::RunView> views;
    for (int r = 1; r <= kRounds; ++r) views.push_back(RunOf(hops, r));
    const double before = ThreadCpuSeconds();
    for (const rounds::RunView& view : views) {
      chart.SetRun(view);
      timeline.SetHop(view.hops[view.hops.size() / 2], view.events);
      QPainter painter(&image);
      chart.Draw(painter);
      timeline.Draw(painter);
    }
    const double perRound = (ThreadCpuSeconds() - before) / kRounds;
    std::printf("%3d hops: %.3f ms of the thread's CPU per round (chart and timeline); "
                "%.2f %% of a core at 1 round/s, %.2f %% at 10 rounds/s\n",
                hops, perRound * 1e3, perRound * 100, perRound * 1000);
  }
  return 0;
}
