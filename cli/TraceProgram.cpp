#include "cli/TraceProgram.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <exception>
#include <string>

#include <unistd.h>

#include "cli/InterruptWatcher.h"
#include "report/table/RoundsText.h"
#include "report/table/Table.h"
#include "trace/rounds/RunRounds.h"
#include "platform/DisplayText.h"
#include "platform/OpenFiles.h"
#include "platform/UserText.h"
#include "cli/PingGroupHint.h"
#include "report/ReportFile.h"

namespace cli {

namespace {

constexpr std::chrono::milliseconds kAsLookupTimeout{2000};
// How often a run in rounds renews the report that a second Ctrl+C writes.
constexpr std::chrono::seconds kSoFarGap{1};

using watch::PathChangeLine;
using watch::ReportOfProgress;
using watch::RowsOfReport;

}  // namespace

trace::Settings SettingsOf(const Options& options) {
  trace::Settings settings;
  settings.host = options.host;
  settings.hops = options.hops;
  settings.queries = options.queries;
  settings.timeout = options.timeout;
  settings.wait = options.wait;
  settings.resolve = options.resolve;
  settings.rounds = options.rounds > 0 ? options.rounds : options.watch ? trace::kRoundsUntilCancelled : 0;
  settings.family = options.family;
  if (options.allPaths) settings.flows = trace::Flows::All;
  settings.probe = options.probe;
  if (options.asLookup)
    settings.asZone = asinfo::NormalZone(options.asZone.empty() ? asinfo::kPublicZone : options.asZone);
  return settings;
}

TraceProgram::TraceProgram(const Options& options, std::FILE* out, std::FILE* err)
    : err_(err),
      outFd_(out != nullptr ? fileno(out) : -1),
      settings_(SettingsOf(options)),
      description_(report::DescriptionOf(settings_, {}, false)),
      view_(options, out, !options.json && !options.csv),
      transcript_([this](const std::string& line) { view_.ShowLine(line); }),
      run_(view_, *this) {
  // A Ctrl+C, or a line nobody can read, during a run: the run asks the hop
  // it waits for to end now, reports it, and ends there.
  view_.SetCancelHandler([this] { run_.Cancel(); });
}

void TraceProgram::Started() { view_.SetRunActive(true); }

void TraceProgram::Resolved(const trace::Destination& destination) {
  destinationText_ = destination.hostName.empty() || destination.hostName == destination.hostIP
                         ? destination.hostIP
                         : destination.hostName + " [" + destination.hostIP + "]";
  KeepSoFar();
  transcript_.Resolved(destination);
}

void TraceProgram::NotResolved(const std::string& hostText) { transcript_.NotResolved(hostText); }

void TraceProgram::HopDone(const trace::HopReport& hop) {
  transcript_.HopDone(hop);
  KeepSoFar();
}

void TraceProgram::RoundsFrame() {
  const std::optional<trace::RoundsProgress> progress = run_.Rounds();
  if (!progress) return;
  if (watch_ && framed_ != progress->changes) {
    framed_ = progress->changes;
    watch_->Show(FrameOf(*progress));
  }
  const Options& options = view_.GetOptions();
  const auto now = std::chrono::steady_clock::now();
  if ((options.json || options.csv || !options.output.empty()) && keptSoFar_ != progress->changes &&
      (!watch_ || now - soFarAt_ >= kSoFarGap)) {
    soFarAt_ = now;
    keptSoFar_ = progress->changes;
    report::Summary soFar = ReportSummary();
    soFar.Rounds = ReportOfProgress(*progress, true);
    std::lock_guard lock(reportMutex_);
    soFar_ = std::move(soFar);
  }
}

watch::Frame TraceProgram::FrameOf(const trace::RoundsProgress& progress) const {
  const trace::RoundsReport report = ReportOfProgress(progress, false);
  watch::Frame frame;
  std::uint64_t round = 0;
  for (const auto& hop : report.view.hops) round = std::max(round, hop.stats.sent);
  frame.title = platform::Filled(platform::UserText("Watch", "halvoro-trace %1  第 %2 轮"),
                                 {destinationText_, std::to_string(round)});
  frame.hint = platform::UserText("Watch", "q 退出, Ctrl+C 结束");
  frame.rows = RowsOfReport(report);
  for (auto change = report.view.events.rbegin(); change != report.view.events.rend(); ++change)
    frame.notes.push_back(PathChangeLine(*change));
  return frame;
}

// The terminal back, then the lines that came while the screen had it.
void TraceProgram::CloseWatch() {
  if (!watch_) return;
  watch_->Close();
  view_.HoldLines(false);
}

// The table of the rounds, then the path changes, as lines of the run.
void TraceProgram::ShowRoundsTable() {
  const auto& rounds = run_.LastSummary().Rounds;
  if (!rounds) return;
  for (const std::string& line : watch::TableLines(RowsOfReport(*rounds))) view_.ShowLine(line);
  for (const auto& change : rounds->view.events) view_.ShowLine(PathChangeLine(change));
}

// The copy so far holds the closing line, not the line of a failure.
void TraceProgram::Ended(const trace::RunEnd& end) {
  CloseWatch();
  ShowRoundsTable();
  if (end.outcome == trace::Outcome::Completed || end.cause == trace::RunEnd::Cause::Unprobed) {
    transcript_.Ended(end);
    KeepSoFar();
  } else {
    KeepSoFar();
    transcript_.Ended(end);
  }
}

void TraceProgram::KeepSoFar() {
  std::lock_guard lock(reportMutex_);
  soFar_ = ReportSummary();
}

int TraceProgram::Run() {
  const Options& options = view_.GetOptions();
  // Better to learn before a long trace than after it that its report has nowhere to go.
  if (!options.output.empty()) {
    std::lock_guard lock(reportMutex_);
    reportFile_ = std::make_unique<report::ReportFile>(options.output);
    if (ReportFileFailed(reportFile_->Check())) return kExitFailed;
  }
  if (options.asLookup) {
    try {
      owners_ = std::make_unique<asinfo::AsLookup>(
          asinfo::AsLookup::Settings{settings_.asZone, options.asServer, kAsLookupTimeout});
    } catch (const std::exception& e) {
      std::fprintf(err_, "halvoro-trace: cannot look up AS numbers: %s\n", e.what());
      std::fflush(err_);
      return kExitFailed;
    }
    settings_.owners = owners_.get();
  }

  if (options.watch) {
    try {
      watch_ = std::make_unique<WatchDisplay>(
          STDIN_FILENO, outFd_,
          [this](WatchDisplay::Key key) {
            if (key == WatchDisplay::Key::Quit) quitByKey_ = true;
            view_.Interrupt();
          });
    } catch (const std::exception& e) {
      std::fprintf(err_, "halvoro-trace: --watch: %s\n", e.what());
      std::fflush(err_);
      return kExitFailed;
    }
  }

  {
    std::lock_guard lock(reportMutex_);
    description_.start = std::chrono::system_clock::now();
  }
  if (watch_) view_.HoldLines(true);
  // The live table at the display's frame; only the copy so far at its own
  // pace.
  if (watch_)
    view_.SetFrame(WatchDisplay::kFrameGap, [this] { RoundsFrame(); });
  else if (settings_.rounds != 0 && (options.json || options.csv || !options.output.empty()))
    view_.SetFrame(kSoFarGap, [this] { RoundsFrame(); });
  run_.Run(settings_);
  view_.SetFrame({}, {});
  CloseWatch();
  view_.SetRunActive(false);
  SayFailure();

  if (!options.output.empty() || options.json || options.csv) {
    std::lock_guard lock(reportMutex_);
    if (reportWritten_) return ExitStatus();
    reportWritten_ = true;
    description_.cancelled = run_.CancelRequested();
    const std::string text = ReportText(ReportFormat(), description_, ReportSummary());
    if (!options.output.empty()) {
      if (ReportFileFailed(reportFile_->Write(text))) return kExitFailed;
    } else {
      view_.Output().Write(text);
    }
  }
  return ExitStatus();
}

std::string TraceProgram::ReportSoFar() const {
  std::lock_guard lock(reportMutex_);
  report::RunDescription run = description_;
  run.cancelled = true;
  return ReportText(ReportFormat(), run, soFar_);
}

std::string TraceProgram::ReportText(report::Format format, const report::RunDescription& run,
                                     const report::Summary& summary) {
  return watch::ReportText(format, run, summary);
}

void TraceProgram::WriteReportSoFar() {
  const Options& options = view_.GetOptions();
  if (options.output.empty() && !options.json && !options.csv) return;
  // The run's own report may be on its way out right now; then that one
  // stands. A writer stuck on a full pipe must not hold the end up for long.
  std::unique_lock lock(reportMutex_, std::try_to_lock);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  if (!lock.owns_lock() || reportWritten_) return;
  reportWritten_ = true;
  report::RunDescription run = description_;
  run.cancelled = true;
  const std::string text = ReportText(ReportFormat(), run, soFar_);
  if (!options.output.empty())
    ReportFileFailed(reportFile_ ? reportFile_->Write(text) : report::WriteReportFile(options.output, text));
  else
    view_.Output().Write(text);
}

report::Format TraceProgram::ReportFormat() const {
  const Options& options = view_.GetOptions();
  if (options.json) return report::Format::Json;
  if (options.csv) return report::Format::Csv;
  return report::Format::Text;
}

// A run that failed once it had begun says so on standard error too, where a
// report on standard output (or one nobody reads) cannot hide it.
void TraceProgram::SayFailure() const {
  const trace::Summary& summary = run_.LastSummary();
  if (!summary.Resolved || !summary.Failed) return;
  const auto& hops = summary.Hops;
  const auto unprobed = std::count_if(hops.begin(), hops.end(), [](const trace::HopReport& hop) { return hop.Failed; });
  if (unprobed == 0) {
    std::fprintf(err_, "halvoro-trace: %s\n", summary.ErrorText.c_str());
  } else {
    const auto first = std::find_if(hops.begin(), hops.end(), [](const trace::HopReport& hop) { return hop.Failed; });
    std::fprintf(err_, "halvoro-trace: %ld %s could not be probed (the first: hop %d): %s\n", static_cast<long>(unprobed),
                 unprobed == 1 ? "hop" : "hops", first->Hop, first->HopMessage.c_str());
  }
  std::fflush(err_);
}

bool TraceProgram::ReportFileFailed(const std::string& why) const {
  if (why.empty()) return false;
  std::fprintf(err_, "halvoro-trace: cannot write %s: %s\n", view_.GetOptions().output.c_str(), why.c_str());
  std::fflush(err_);
  return true;
}

int TraceProgram::ExitStatus() const {
  if (view_.Output().Failed()) return kExitFailed;
  const auto& hops = run_.LastSummary().Hops;
  if (std::any_of(hops.begin(), hops.end(), [](const trace::HopReport& hop) { return hop.Failed; }))
    return kExitFailed;
  if (run_.LastSummary().Completed) return kExitCompleted;
  if (run_.CancelRequested()) return quitByKey_ ? kExitCompleted : CancelledExitStatus();
  return kExitFailed;
}

namespace {

// The echo client's error when neither an ICMP datagram socket nor a raw one
// could be opened.
constexpr const char* kNoPingHandle = "Unable to get ping handle";

std::string ProgramName(int argc, char* argv[]) {
  if (argc < 1 || argv[0] == nullptr) return "halvoro-trace";
  std::string name = argv[0];
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Closes the report's stream; a failure of any write or of the close is said
// on standard error and makes the status 1.
int ReportEnd(const std::string& program, ReportOutput& out, int status) {
  if (out.Close()) return status;
  std::fprintf(stderr, "%s: %s\n", program.c_str(), out.ErrorMessage().c_str());
  return kExitFailed;
}

// Writes a text of its own (help, version) to standard output and closes it.
int PrintAndClose(const std::string& program, const std::string& text) {
  ReportOutput out(stdout);
  out.Write(text);
  return ReportEnd(program, out, 0);
}

}  // namespace

int Main(int argc, char* argv[]) {
  KeepStandardDescriptorsTaken();
  platform::RaiseOpenFileLimit();
  const std::string program = ProgramName(argc, argv);
  const ParseResult parsed = ParseOptions(argc, argv);
  switch (parsed.action) {
    case ParseResult::Action::Error:
      std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), parsed.error.c_str(),
                   UsageHint(program).c_str());
      return kUsageExitCode;
    case ParseResult::Action::Help:
      return PrintAndClose(program, HelpText(program));
    case ParseResult::Action::Version:
      return PrintAndClose(program, VersionText() + "\n");
    case ParseResult::Action::Run:
      break;
  }

  if (parsed.options.watch) {
    if (const std::string why = WatchRefusal(STDIN_FILENO, STDOUT_FILENO); !why.empty()) {
      std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
      return kUsageExitCode;
    }
  }

  TakeBrokenPipesAsWriteErrors();
  StartInterruptWatcher();
  TraceProgram trace(parsed.options, stdout);
  SetLastWords([&trace] {
    watch::Screen::RestoreNow();
    trace.WriteReportSoFar();
    // A report being written by the run itself is left unfinished: no
    // temporary file of it may outlive the program.
    report::AbandonReportFile();
  });
  SetInterruptTarget(&trace.View());
  const int status = trace.Run();
  SetInterruptTarget(nullptr);
  SetLastWords({});
  // The line says only that no echo client could be made, as the window's
  // does; where the kernel's ping group range is why, say how to allow it.
  if (trace.Trace().LastSummary().ErrorText == kNoPingHandle) {
    const std::string hint = PingGroupHintHere(program);
    if (!hint.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", hint.c_str());
    }
  }
  return ReportEnd(program, trace.View().Output(), status);
}

std::string WatchRefusal(int inFd, int outFd) {
  if (isatty(inFd) != 1 || isatty(outFd) != 1)
    return "--watch needs a terminal on standard input and standard output";
  return {};
}

}  // namespace cli
