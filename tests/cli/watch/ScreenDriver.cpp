// Drives the live screen with scripted rows, for the tests on a
// pseudo-terminal. It redraws until q, Ctrl+C or a signal, then prints the
// final table on the normal screen and "END <why>". What it sees goes as
// lines to file descriptor 3: "open L C", "frame N L C", "resize L C".
//
//   halvoro_watch_screen_driver run     until ended from outside
//   halvoro_watch_screen_driver throw   an exception after the first frame
//   halvoro_watch_screen_driver exit    exit(4) after the first frame
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cli/watch/Screen.h"
#include "report/table/Table.h"

namespace {

void Report(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = write(3, text.data(), text.size());
}

std::string Size(const watch::Screen& screen) {
  return std::to_string(screen.Lines()) + " " + std::to_string(screen.Columns());
}

std::vector<watch::Row> Rows(int n) {
  std::vector<watch::Row> rows(3);
  rows[0] = {1, "10.77.1.2", "路由器一.lab", "", 0, static_cast<std::uint64_t>(n + 1), 1.0 + n, 1.5, 1.0, 2.0 + n, 0.5,
             0.25, watch::LossMark::None, {}};
  rows[1] = {2, "", "", "请求超时", 100, static_cast<std::uint64_t>(n + 1), {}, {}, {}, {}, {}, {}, watch::LossMark::Router, {}};
  rows[2] = {3, "2001:db8:77:3::2", "", "", 25, static_cast<std::uint64_t>(n + 1), 3, 3, 3, 3, 0, 0,
             watch::LossMark::Path, {}};
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "run";
  std::vector<watch::Row> rows;
  std::string why;
  try {
    watch::Screen screen;
    Report("open " + Size(screen));
    for (int n = 0;; ++n) {
      rows = Rows(n);
      screen.Draw({"正在追踪路由到 lab [10.77.6.2]  第 " + std::to_string(n + 1) + " 轮", "按 q 或 Ctrl+C 结束", rows,
                   {"转发 3: 10.77.3.2 -> 10.77.9.2"}});
      Report("frame " + std::to_string(n) + " " + Size(screen));
      if (mode == "throw") throw std::runtime_error("thrown while drawing");
      if (mode == "exit") std::exit(4);
      const watch::Event event = screen.Wait(std::chrono::milliseconds(200));
      if (event == watch::Event::Resize) Report("resize " + Size(screen));
      if (event == watch::Event::Quit) why = "quit";
      if (event == watch::Event::Interrupt) why = "interrupt";
      if (!why.empty()) break;
    }
  } catch (const std::exception& e) {
    std::printf("caught %s\n", e.what());
    return 3;
  }
  std::fputs(watch::TextTable(rows).c_str(), stdout);
  std::printf("END %s\n", why.c_str());
  return why == "interrupt" ? 130 : 0;
}
