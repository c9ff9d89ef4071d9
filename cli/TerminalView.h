// The trace run's front end in a terminal: inputs from the command line, the
// trace button's caption kept in a string, each report line written to a
// stream the moment it is appended (unless the lines are only collected for a
// JSON report), no chart. A line that cannot be written cancels the run, as a
// Ctrl+C would: nobody reads the rest. Waiting blocks on an eventfd: Wake() and Ctrl+C
// presses write to it, so a waiting run costs no processor time.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/ReportOutput.h"
#include "trace/TraceRun.h"

namespace cli {

class TerminalView : public TraceView {
 public:
  // `out` receives the lines when `echoLines` is true; it is not closed. When
  // it is a terminal, control characters in the lines are shown escaped.
  TerminalView(Options options, std::FILE* out, bool echoLines);
  ~TerminalView() override;

  TerminalView(const TerminalView&) = delete;
  TerminalView& operator=(const TerminalView&) = delete;

  std::string HostText() override { return options_.host; }
  int Hops() override { return options_.hops; }
  int PingQueries() override { return options_.queries; }
  int ResponseTimeout() override { return options_.timeout; }
  int WaitPeriod() override { return options_.wait; }
  bool ResolveAddress() override { return options_.resolve; }
  int AddressFamily() override { return options_.family; }
  asinfo::AsLookup* NetworkOwners() override { return owners_; }
  // The look-up of who runs each hop, or none; it must outlive every run.
  void SetNetworkOwners(asinfo::AsLookup* owners) { owners_ = owners; }

  std::string TraceCaption() override { return caption_; }
  void SetTraceCaption(const std::string& caption) override { caption_ = caption; }

  void ClearLog() override { lines_.clear(); }
  void AppendLog(const std::string& line) override;

  void ClearSeries(int) override {}
  void AppendPoint(int, double, const std::string&) override {}

  void ProcessMessages() override;
  void ProcessMessagesOrWait() override;
  void Wake() override;

  // Any thread, also a signal handler: a press of Ctrl+C. The next pump that
  // runs while a run is active (caption "取消") hands it to the press handler,
  // so it acts like a click on the trace button during a run. A press that
  // comes before the run is active waits for it.
  void Interrupt() noexcept;
  void SetPressHandler(std::function<void()> handler) { pressHandler_ = std::move(handler); }

  // Called in ProcessMessagesOrWait just before it blocks (for tests).
  void SetBeforeWaitHook(std::function<void()> hook) { beforeWait_ = std::move(hook); }

  // The lines of the latest run, as appended.
  const std::vector<std::string>& Lines() const { return lines_; }
  const Options& GetOptions() const { return options_; }
  // The stream behind the lines, with the outcome of every write to it.
  ReportOutput& Output() { return output_; }
  const ReportOutput& Output() const { return output_; }
  // How often the view pumped, and how often it went to wait without a time
  // limit (a wake that came first makes such a wait return at once).
  int PumpCount() const { return pumps_; }
  int BlockingWaitCount() const { return blockingWaits_; }
  int PressesHandled() const { return pressesHandled_; }

 private:
  void Drain() noexcept;
  bool PressWaiting() const;
  void DispatchPresses();

  Options options_;
  ReportOutput output_;
  bool echoLines_;
  bool escapeControls_;
  std::string caption_ = "追踪(&T)";
  std::vector<std::string> lines_;
  int wakeFd_ = -1;
  std::atomic<int> presses_{0};
  int pressesHandled_ = 0;
  int pumps_ = 0;
  int blockingWaits_ = 0;
  std::function<void()> pressHandler_;
  std::function<void()> beforeWait_;
  asinfo::AsLookup* owners_ = nullptr;
};

}  // namespace cli
