// One run of the terminal program: the trace core started with the command
// line's settings, its lines on the terminal view, its exit status, and the
// report (JSON, CSV, or the text form into a file) when asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <atomic>
#include <mutex>
#include <string>

#include "cli/Options.h"
#include "cli/TerminalView.h"
#include "cli/WatchDisplay.h"
#include "report/Report.h"
#include "report/ReportFile.h"
#include "trace/RunText.h"
#include "trace/TraceRun.h"

namespace cli {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;

// The settings a command line asks for (without the owners' look-up, which the
// program makes when it runs).
trace::Settings SettingsOf(const Options& options);

class TraceProgram : private trace::TraceEvents {
 public:
  // The lines (or, with --json or --csv, the report) go to `out`; with -o
  // the report goes to its file, and the lines, if it is the text form, still
  // to `out`. Why a report file cannot be written goes to `err`.
  TraceProgram(const Options& options, std::FILE* out, std::FILE* err = stderr);

  // Runs the trace and returns the exit status: 0 when the closing line was
  // written, 130 after a cancel (128 + the signal's number after SIGTERM or
  // SIGHUP), 1 otherwise (host not resolved, echo client
  // not created, run failed, a hop that could not be probed for a reason of
  // this machine, report file or standard output not written). A
  // report file that cannot be written is found before the trace, which then
  // does not run; so is a look-up of AS numbers that cannot be set up.
  int Run();

  // Any thread, during or after Run: with a report (--json, --csv, -o),
  // writes the report of what the run knows so far, marked as cancelled,
  // unless the run's own report has been written (or is being written)
  // already. For the second Ctrl+C, which ends the program at once.
  void WriteReportSoFar();
  // The report WriteReportSoFar writes.
  std::string ReportSoFar() const;

  // What the report says of the run besides its summary.
  const report::RunDescription& Description() const { return description_; }
  // The summary and lines of the run, as its report takes them.
  report::Summary ReportSummary() const { return report::Of(run_.LastSummary(), view_.Lines()); }

  TerminalView& View() { return view_; }
  const trace::TraceRun& Trace() const { return run_; }

 private:
  // trace::TraceEvents: the lines, and a copy of what is known so far.
  void Started() override;
  void Resolved(const trace::Destination& destination) override;
  void NotResolved(const std::string& hostText) override;
  void HopDone(const trace::HopReport& hop) override;
  void Ended(const trace::RunEnd& end) override;
  void KeepSoFar();
  // The terminal's frame in rounds: reads the run's rounds, draws them and
  // renews the copy so far.
  void RoundsFrame();

  void ShowRoundsTable();
  void CloseWatch();
  watch::Frame FrameOf(const trace::RoundsProgress& progress) const;

  int ExitStatus() const;
  void SayFailure() const;
  report::Format ReportFormat() const;
  // The report in its form: CSV in rounds is the table.
  static std::string ReportText(report::Format format, const report::RunDescription& run,
                                const report::Summary& summary);
  bool ReportFileFailed(const std::string& why) const;

  std::FILE* err_;
  int outFd_;
  trace::Settings settings_;
  report::RunDescription description_;
  TerminalView view_;
  trace::Transcript transcript_;
  trace::TraceRun run_;
  // Guards what another thread may read during the run: the copy of the
  // summary so far and whether a report has been written.
  mutable std::mutex reportMutex_;
  report::Summary soFar_;
  bool reportWritten_ = false;
  // -o: checked before the run, written once at its end.
  std::unique_ptr<report::ReportFile> reportFile_;
  // Rounds: the live table, and when the copy so far and the frame were made.
  std::unique_ptr<WatchDisplay> watch_;
  std::atomic<bool> quitByKey_{false};
  std::chrono::steady_clock::time_point soFarAt_{};
  // The rounds' changes the display and the copy so far last took.
  std::optional<std::uint64_t> framed_, keptSoFar_;
  std::string destinationText_;
  // Goes first: its thread wakes the view.
  std::unique_ptr<asinfo::AsLookup> owners_;
};

// The whole program: parses argv, prints help, version or errors, installs
// the Ctrl+C watcher and runs the trace. Returns the exit status.
int Main(int argc, char* argv[]);

// Why --watch cannot run with these descriptors (empty: it can).
std::string WatchRefusal(int inFd, int outFd);

}  // namespace cli
