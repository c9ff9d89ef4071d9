#include "cli/TraceProgram.h"

#include <chrono>
#include <string>

#include "cli/InterruptWatcher.h"
#include "cli/JsonReport.h"

namespace cli {

TraceProgram::TraceProgram(const Options& options, std::FILE* out)
    : out_(out), view_(options, out, !options.json), run_(view_) {
  // A press during a run is a press of the trace button, whose caption then
  // reads "取消": the run notes the cancel and goes on to the end of this hop.
  view_.SetPressHandler([this] { run_.btnTraceClick(); });
}

int TraceProgram::Run() {
  const auto start = std::chrono::system_clock::now();
  run_.btnTraceClick();
  if (view_.GetOptions().json) {
    RunOutcome outcome{start, run_.StopRequested};
    const std::string text = ReportText(BuildReport(view_.GetOptions(), run_.LastSummary(), outcome));
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }
  return ExitStatus();
}

int TraceProgram::ExitStatus() const {
  if (run_.LastSummary().Completed) return kExitCompleted;
  if (run_.StopRequested) return kInterruptExitCode;
  return kExitFailed;
}

namespace {

std::string ProgramName(int argc, char* argv[]) {
  if (argc < 1 || argv[0] == nullptr) return "halvoro-trace";
  std::string name = argv[0];
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

int Main(int argc, char* argv[]) {
  const std::string program = ProgramName(argc, argv);
  const ParseResult parsed = ParseOptions(argc, argv);
  switch (parsed.action) {
    case ParseResult::Action::Error:
      std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), parsed.error.c_str(),
                   UsageHint(program).c_str());
      return kUsageExitCode;
    case ParseResult::Action::Help:
      std::fputs(HelpText(program).c_str(), stdout);
      return 0;
    case ParseResult::Action::Version:
      std::printf("%s\n", VersionText().c_str());
      return 0;
    case ParseResult::Action::Run:
      break;
  }

  StartInterruptWatcher();
  TraceProgram trace(parsed.options, stdout);
  SetInterruptTarget(&trace.View());
  const int status = trace.Run();
  SetInterruptTarget(nullptr);
  return status;
}

}  // namespace cli
