// The terminal's side of a run: each line written to a stream the moment it
// is shown (unless the lines are only collected for a report), and the
// thread's turns while the run waits. A Ctrl+C during a run, or a line that
// cannot be written (nobody reads the rest), asks the run to stop. Waiting
// blocks on an eventfd: Wake() and Ctrl+C presses write to it, so a waiting run
// costs no processor time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/ReportOutput.h"
#include "trace/TraceEvents.h"

namespace cli {

class TerminalView : public trace::RunHost {
 public:
  // `out` receives the lines when `echoLines` is true; it is not closed. When
  // it is a terminal, control characters in the lines are shown escaped.
  TerminalView(Options options, std::FILE* out, bool echoLines);
  ~TerminalView() override;

  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  // Whether a run is active: from its start (echo client made) to its end.
  void SetRunActive(bool active) { active_ = active; }
  bool RunActive() const { return active_; }

  void ClearLines() { lines_.clear(); }
  // Keeps the line and writes it out.
  void ShowLine(const std::string& line);
  // While held (a screen has the terminal), lines are kept but not written;
  // the end of the hold writes those that came meanwhile.
  void HoldLines(bool hold);

  // trace::RunHost
  void Serve() override;
  void ServeUntilWoken() override;
  void Wake() override;

  // Any thread, also a signal handler: a press of Ctrl+C. The next turn that
  // comes while a run is active hands it to the cancel handler. A press that
  // comes before the run is active waits for it.
  void Interrupt() noexcept;
  // What asks the run to stop.
  void SetCancelHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }

  // The front end's own clock: `frame` is called on the run's thread once
  // every `period` while the run waits or serves (a wait ends for it); an
  // empty `frame` stops it.
  void SetFrame(std::chrono::milliseconds period, std::function<void()> frame);

  // Called in ServeUntilWoken just before it blocks (for tests).
  void SetBeforeWaitHook(std::function<void()> hook) { beforeWait_ = std::move(hook); }

  // The lines of the latest run, as shown.
  const std::vector<std::string>& Lines() const { return lines_; }
  const Options& GetOptions() const { return options_; }
  // The stream behind the lines, with the outcome of every write to it.
  ReportOutput& Output() { return output_; }
  const ReportOutput& Output() const { return output_; }
  // How often the run took a turn, and how often it went to wait without a
  // time limit (a wake that came first makes such a wait return at once).
  int PumpCount() const { return pumps_; }
  int BlockingWaitCount() const { return blockingWaits_; }
  int PressesHandled() const { return pressesHandled_; }

 private:
  void Drain() noexcept;
  bool PressWaiting() const;
  void DispatchPresses();
  // Calls the frame when it is due; returns how long until the next one
  // (-1: no frame).
  int FrameIn();

  Options options_;
  ReportOutput output_;
  bool echoLines_;
  bool escapeControls_;
  bool active_ = false;
  bool held_ = false;
  std::size_t heldFrom_ = 0;
  std::vector<std::string> lines_;
  int wakeFd_ = -1;
  std::atomic<int> presses_{0};
  int pressesHandled_ = 0;
  int pumps_ = 0;
  int blockingWaits_ = 0;
  std::function<void()> cancelHandler_;
  std::function<void()> beforeWait_;
  std::function<void()> frame_;
  std::chrono::milliseconds framePeriod_{0};
  std::chrono::steady_clock::time_point frameDue_{};
};

}  // namespace cli
