// One run of the terminal program: a trace run driven by a terminal view,
// its exit status, and the JSON report when asked for.
#pragma once

#include <cstdio>

#include "cli/Options.h"
#include "cli/TerminalView.h"
#include "ui/TraceRun.h"

namespace cli {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;

class TraceProgram {
 public:
  // The lines (or, with --json, the document) go to `out`.
  TraceProgram(const Options& options, std::FILE* out);

  // Runs the trace and returns the exit status: 0 when the closing line was
  // written, 130 after a cancel, 1 otherwise (host not resolved, echo client
  // not created, run failed).
  int Run();

  TerminalView& View() { return view_; }
  const TTraceRun& Trace() const { return run_; }

 private:
  int ExitStatus() const;

  std::FILE* out_;
  TerminalView view_;
  TTraceRun run_;
};

// The whole program: parses argv, prints help, version or errors, installs
// the Ctrl+C watcher and runs the trace. Returns the exit status.
int Main(int argc, char* argv[]);

}  // namespace cli
