// How soon the window is gone after 关闭 once a long run in rounds has gone
// on: 255 hops through the scripted helper (hop k answering after a few ms),
// at the window's timeout and pause, the chart shown, closed while the run
// goes on and closed after it was stopped. Prints, for each, the time from
// the click to the end of the message loop (the run's end, its 255 hop
// threads joined, included), the time the window's destruction takes after
// it, and both together.
//
//   halvoro_close_bench [SECONDS [HOST]]
//
// SECONDS: the run's length before the close (default 5; a fraction is
// taken). With HOST, the run traces it through the real helper instead: run
// it in the lab (tests/lab/lab.sh exec NAME halvoro_close_bench 5 10.77.99.9),
// with QT_QPA_PLATFORM=xcb under tests/ui/with-xvfb.sh for the X platform.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/gui/ScriptedWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Figures {
  double loopMs = 0, destroyMs = 0;
};

Figures Run(const QString& host, int hops, double seconds, bool stopFirst) {
  auto window = std::make_unique<TfrmTrace>();
  guibench::ShowForBench(*window);
  window->chkRounds->setChecked(true);
  if (!window->chkShowGraph->isChecked()) window->chkShowGraph->click();
  window->edtHost->setText(host);
  window->edtHops->setValue(hops);
  // The window's own pace: a request waited for 3 s, 250 ms between a hop's requests.
  window->edtResponseTimeout->setValue(3000);
  window->edtWaitPeriod->setValue(250);
  Clock::time_point closed;
  TfrmTrace* w = window.get();
  QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, w, [w, stopFirst, &closed] {
    if (stopFirst) {
      w->btnTrace->click();  // the stop; the run ends in this click's own loop
      QTimer::singleShot(0, w, [w, &closed] {
        closed = Clock::now();
        w->btnClose->click();
      });
      return;
    }
    closed = Clock::now();
    w->btnClose->click();
  });
  QTimer::singleShot(0, w, [w] { w->btnTrace->click(); });
  QApplication::exec();
  Figures f;
  f.loopMs = MsSince(closed);
  const Clock::time_point destroying = Clock::now();
  window.reset();
  f.destroyMs = MsSince(destroying);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const double seconds = argc > 1 ? std::max(0.0, std::atof(argv[1])) : 5;
  QApplication app(argc, argv);
  constexpr int kHops = 255;
  std::unique_ptr<guibench::ScriptedRoutes> routes;
  QString host = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  if (host.isEmpty()) {
    routes = std::make_unique<guibench::ScriptedRoutes>("close", "10.8", std::initializer_list<int>{kHops});
    routes->Script(kHops, [](int hop) { return static_cast<std::uint32_t>(1 + hop % 20); });
    host = QString::fromStdString(routes->HostOf(kHops));
  }
  std::printf("%d hops in rounds to %s, the window's timeout and pause, the chart shown, %.2f s before 关闭\n", kHops,
              qPrintable(host), seconds);
  std::printf("%-22s %12s %12s %12s\n", "closed", "loop ms", "destroy ms", "total ms");
  for (const bool stopFirst : {false, true}) {
    const Figures f = Run(host, kHops, seconds, stopFirst);
    std::printf("%-22s %12.1f %12.1f %12.1f\n", stopFirst ? "after the stop" : "while it runs", f.loopMs, f.destroyMs,
                f.loopMs + f.destroyMs);
  }
  return 0;
}
