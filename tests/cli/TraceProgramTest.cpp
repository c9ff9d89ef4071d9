// The terminal program driving a whole trace run against the scripted helper
// and a name table: the lines it prints, its exit statuses, Ctrl+C, and the
// cost of waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/InterruptWatcher.h"
#include "cli/TraceProgram.h"
#include "tests/cli/Files.h"
#include "tests/cli/TraceFixture.h"
#include "tests/WaitLimit.h"

namespace {

using clitest::CapturedOutput;
using clitest::RouteOptions;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class TraceProgramTest : public clitest::TraceFixture {};

TEST_F(TraceProgramTest, PrintsExactlyTheRunsLinesAndEndsWithStatusZero) {
  CapturedOutput out;
  cli::TraceProgram program(RouteOptions(), out.File());
  EXPECT_EQ(program.Run(), cli::kExitCompleted);

  const std::vector<std::string> expected = {
      "正在追踪路由到 dest.test [10.9.0.3]",
      "超过最大值 5 次转发",
      "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1",
      "  2 最小=   2 ms 最大=   4 ms 平均=   3 ms 10.9.0.2",
      "  3 最小=   3 ms 最大=   3 ms 平均=   3 ms 10.9.0.3",
      "追踪已完成。",
  };
  EXPECT_EQ(program.View().Lines(), expected);
  EXPECT_EQ(out.Text(), Joined(expected));
}

TEST_F(TraceProgramTest, ResolvedNamesAppearInTheLines) {
  CapturedOutput out;
  cli::Options options = RouteOptions();
  options.resolve = true;
  cli::TraceProgram program(options, out.File());
  EXPECT_EQ(program.Run(), cli::kExitCompleted);
  const auto& lines = program.View().Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1 (gw1.test)");
  EXPECT_EQ(out.Text(), Joined(lines));
}

// Host names from the name service are shown cleaned by every output: an
// escape sequence or a direction override in a hop's name (or in the
// destination's official name) reaches neither the lines nor a report. The
// JSON document carries the names as they came, in its own escapes.
TEST_F(TraceProgramTest, HostileNamesAreCleanedInEveryOutput) {
  names_.AddForward("hostile.test", "\x1b[2Jdest\xe2\x80\xae.test", clitest::kDestination);
  const std::string hostile = "\x1b]0;owned\x07gw\xe2\x80\xae" "1.test\x1b[2J\r\n";
  names_.AddReverse("10.9.0.1", hostile);
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  struct Case {
    const char* what;
    bool json, csv, file;
  };
  for (const Case& c : {Case{"lines", false, false, false}, Case{"--csv", false, true, false},
                        Case{"--json", true, false, false}, Case{"-o text", false, false, true},
                        Case{"-o json", true, false, true},
                        Case{"-o csv", false, true, true}}) {
    SCOPED_TRACE(c.what);
    cli::Options options = RouteOptions("hostile.test");
    options.resolve = true;
    options.json = c.json;
    options.csv = c.csv;
    if (c.file) options.output = temp.Path() + "/report";
    CapturedOutput out;
    cli::TraceProgram program(options, out.File());
    EXPECT_EQ(program.Run(), cli::kExitCompleted);
    const std::string text = c.file ? clitest::ReadFile(options.output) : out.Text();
    if (c.json) {
      const auto document = nlohmann::json::parse(text);
      EXPECT_EQ(document["hops"][0]["name"], hostile);
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
      continue;
    }
    EXPECT_NE(text.find("gw1.test"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    EXPECT_EQ(text.find("owned"), std::string::npos) << text;
    if (!c.json && !c.csv) {
      EXPECT_NE(text.find("正在追踪路由到 dest.test [10.9.0.3]"), std::string::npos) << text;
    }
  }
}

// Rounds with -r: every address's name in the table, the CSV and the JSON
// document (per hop and per responder), asked beside the rounds.
TEST_F(TraceProgramTest, RoundsShowTheNamesOfEveryAddressInEveryOutput) {
  struct Case {
    const char* what;
    bool json, csv;
  };
  for (const Case& c : {Case{"table", false, false}, Case{"--csv", false, true}, Case{"--json", true, false}}) {
    SCOPED_TRACE(c.what);
    fakeicmp::Reset();
    ScriptRoute();
    cli::Options options = RouteOptions();
    options.rounds = 3;
    options.resolve = true;
    options.json = c.json;
    options.csv = c.csv;
    CapturedOutput out;
    cli::TraceProgram program(options, out.File());
    EXPECT_EQ(program.Run(), cli::kExitCompleted);
    const std::string text = out.Text();
    if (c.json) {
      const auto document = nlohmann::json::parse(text);
      const auto& hops = document["hops"];
      ASSERT_EQ(hops.size(), 3u) << text;
      const char* names[] = {"gw1.test", "gw2.test", "dest.test"};
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(hops[i]["name"], names[i]) << hops[i].dump();
        ASSERT_EQ(hops[i]["responders"].size(), 1u);
        EXPECT_EQ(hops[i]["responders"][0]["name"], names[i]);
      }
      EXPECT_EQ(document["settings"]["resolve_names"], true);
    } else if (c.csv) {
      EXPECT_NE(text.find("\r\n1,10.9.0.1,gw1.test,"), std::string::npos) << text;
      EXPECT_NE(text.find("\r\n3,10.9.0.3,dest.test,"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(" 10.9.0.1 (gw1.test) "), std::string::npos) << text;
      EXPECT_NE(text.find(" 10.9.0.2 (gw2.test) "), std::string::npos) << text;
    }
  }
}

// Ways a run ends without its closing line, with the status and the one line
// each leaves.
struct FailedRun {
  const char* name;
  std::function<void()> arrange;
  std::string host;
  std::string linePrefix;
};

TEST_F(TraceProgramTest, FailuresEndWithStatusOneAndTheirLine) {
  const std::vector<FailedRun> cases = {
      {"unresolvable host", [] {}, "nowhere.test", "无法解析地址 nowhere.test"},
      {"no ping handle", [] { fakeicmp::FailCreate(true); }, "dest.test", "错误创建 Ping(\""},
      {"helper without IcmpSendEcho",
       [] { TEnhICMP::SetModuleFileName(fakeicmp::MissingEntryModulePath()); }, "dest.test",
       "错误创建 Ping(\""},
      {"no helper at all", [] { TEnhICMP::SetModuleFileName("/nonexistent/libhalvoro-icmp.so"); },
       "dest.test", "错误创建 Ping(\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeicmp::Reset();
    TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath());
    ScriptRoute();
    c.arrange();
    CapturedOutput out;
    cli::TraceProgram program(RouteOptions(c.host), out.File());
    EXPECT_EQ(program.Run(), cli::kExitFailed);
    ASSERT_EQ(program.View().Lines().size(), 1u);
    EXPECT_EQ(program.View().Lines()[0].rfind(c.linePrefix, 0), 0u) << program.View().Lines()[0];
    EXPECT_EQ(out.Text(), Joined(program.View().Lines()));
  }
}

// Hops that could not be probed for a reason of this machine make the trace a
// failure: each says why, in its line and in the report, the list closes as
// a trace does, the report says the run failed (not completed), and standard
// error says so too (where a report on standard output would hide it).
// One-shot and in rounds, lines and JSON.
TEST_F(TraceProgramTest, HopsThatCouldNotBeProbedFailTheRunAndSaySo) {
  const std::string why = "Unable to get ping handle (没有资源)";
  struct Case {
    const char* name;
    int rounds;
    bool json;
  };
  for (const Case c : {Case{"lines", 0, false}, Case{"--json", 0, true}, Case{"rounds", 2, false},
                       Case{"rounds --json", 2, true}}) {
    SCOPED_TRACE(c.name);
    cli::Options options = RouteOptions();
    options.json = c.json;
    options.rounds = c.rounds;
    CapturedOutput out, err;
    cli::TraceProgram program(options, out.File(), err.File());
    fakeicmp::Reset();
    ScriptRoute();
    fakeicmp::FailCreatesAfter(1);  // the run's own echo client only
    EXPECT_EQ(program.Run(), cli::kExitFailed);
    const auto& lines = program.View().Lines();
    ASSERT_GE(lines.size(), 3u);
    if (c.rounds == 0) {
      ASSERT_EQ(lines.size(), 2u + 5u + 1u);
      for (int hop = 1; hop <= 5; ++hop)
        EXPECT_EQ(lines[1 + hop], "  " + std::to_string(hop) + " 最小=   0 ms 最大=   0 ms 平均=   0 ms " + why);
    } else {
      // The table's head, then a row for every hop, with why.
      ASSERT_EQ(lines.size(), 2u + 1u + 5u + 1u);
      for (int hop = 1; hop <= 5; ++hop)
        EXPECT_EQ(lines[2 + hop].rfind("   " + std::to_string(hop) + "  " + why + " ", 0), 0u) << lines[2 + hop];
    }
    EXPECT_EQ(lines.back(), "追踪已完成。");
    EXPECT_EQ(err.Text(), "halvoro-trace: 5 hops could not be probed (the first: hop 1): " + why + "\n");
    const trace::Summary& summary = program.Trace().LastSummary();
    EXPECT_TRUE(summary.Failed);
    EXPECT_FALSE(summary.Completed);
    EXPECT_EQ(summary.ErrorText, why);
    if (c.json) {
      const auto document = nlohmann::json::parse(out.Text());
      ASSERT_EQ(document["hops"].size(), 5u);
      for (const auto& hop : document["hops"]) {
        EXPECT_EQ(hop["sent"], 0);
        EXPECT_EQ(hop["message"], why);
      }
      EXPECT_EQ(document["completed"], false);
      EXPECT_EQ(document["failed"], true);
      EXPECT_EQ(document["error"], why);
    }
  }
}

// Hop 1 answers its first request and holds its second, which would never
// end: the run is surely waiting for it.
void HoldFirstHop() {
  const fakeicmp::Outcome answer = clitest::Answer("10.9.0.1", 1, platform::IP_TTL_EXPIRED_TRANSIT);
  fakeicmp::SetScript(1, {answer, fakeicmp::Held(answer)});
}

// Bounded: a request that is never held fails the test instead of hanging it.
void WaitUntilHeld() {
  ASSERT_TRUE(testwait::Eventually([] { return fakeicmp::GetCounters().held > 0; }));
  ASSERT_EQ(fakeicmp::GetCounters().held, 1);
}

const std::string kHopOneSoFar = "  1 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.9.0.1";

// The press asks hop 1 to end now: its request in flight ends, and its line
// reports the answer it had.
TEST_F(TraceProgramTest, PressDuringAHopReportsWhatThatHopHasAndEndsWith130) {
  HoldFirstHop();
  CapturedOutput out;
  cli::TraceProgram program(RouteOptions(), out.File());
  cli::TerminalView& view = program.View();
  view.SetBeforeWaitHook([&view] {
    // Not while the destination is looked up: only once the hops are awaited.
    if (view.PressesHandled() > 0 || view.Lines().size() < 2) return;
    WaitUntilHeld();
    view.Interrupt();
  });
  EXPECT_EQ(program.Run(), cli::kInterruptExitCode);

  const std::vector<std::string> expected = {
      "正在追踪路由到 dest.test [10.9.0.3]",
      "超过最大值 5 次转发",
      kHopOneSoFar,
  };
  EXPECT_EQ(view.Lines(), expected);
  EXPECT_EQ(out.Text(), Joined(expected));
  EXPECT_EQ(view.PressesHandled(), 1);
  // Every worker was destroyed, and with it its echo client; so was the run's own.
  auto counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.created, counters.closed);
  EXPECT_GE(counters.aborted, 1);
  EXPECT_EQ(program.Trace().EchoClient(), nullptr);
  ASSERT_EQ(program.Trace().LastSummary().Hops.size(), 1u);
  EXPECT_EQ(program.Trace().LastSummary().Hops[0].Sent, 1);
}

TEST_F(TraceProgramTest, SigintReachesTheRunThroughTheWatcher) {
  cli::StartInterruptWatcher();
  HoldFirstHop();
  CapturedOutput out;
  cli::TraceProgram program(RouteOptions(), out.File());
  cli::TerminalView& view = program.View();
  cli::SetInterruptTarget(&view);
  bool signalled = false;
  view.SetBeforeWaitHook([&] {
    if (signalled || view.Lines().size() < 2) return;
    WaitUntilHeld();
    signalled = true;
    kill(getpid(), SIGINT);  // blocked here; the watcher thread takes it
  });
  EXPECT_EQ(program.Run(), cli::kInterruptExitCode);
  cli::SetInterruptTarget(nullptr);
  ASSERT_EQ(view.Lines().size(), 3u);
  EXPECT_EQ(view.Lines()[2], kHopOneSoFar);
}

// What the second Ctrl+C writes with --json: the hops reported so far, marked
// as cancelled; once the run's own document is out, nothing more.
TEST_F(TraceProgramTest, ReportSoFarHoldsTheReportedHopsAndSaysCancelled) {
  fakeicmp::SetScript(2, {fakeicmp::Held(clitest::Answer("10.9.0.2", 2, platform::IP_TTL_EXPIRED_TRANSIT))});
  cli::Options options = RouteOptions();
  options.json = true;
  CapturedOutput out;
  cli::TraceProgram program(options, out.File());
  cli::TerminalView& view = program.View();
  std::string soFar;
  view.SetBeforeWaitHook([&] {
    if (!soFar.empty() || view.Lines().size() != 3) return;  // hop 1 reported, hop 2 held
    soFar = program.ReportSoFar();
    fakeicmp::ReleaseHeld();
  });
  EXPECT_EQ(program.Run(), cli::kExitCompleted);
  program.WriteReportSoFar();

  const auto partial = nlohmann::json::parse(soFar);
  EXPECT_EQ(partial["address"], "10.9.0.3");
  ASSERT_EQ(partial["hops"].size(), 1u);
  EXPECT_EQ(partial["hops"][0]["address"], "10.9.0.1");
  EXPECT_EQ(partial["completed"], false);
  EXPECT_EQ(partial["cancelled"], true);
  const auto whole = nlohmann::json::parse(out.Text());  // exactly one document
  EXPECT_EQ(whole["hops"].size(), 3u);
  EXPECT_EQ(whole["completed"], true);
  EXPECT_EQ(whole["cancelled"], false);
}

char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');  // the command name may hold blanks
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// While the run waits for a hop, its thread sleeps in the kernel: a helper
// thread lets hop 1 answer only once it has seen the run's thread asleep, and
// the number of pumps stays near the number of events (workers done).
TEST_F(TraceProgramTest, WaitingForAHopSleepsInsteadOfSpinning) {
  HoldFirstHop();
  CapturedOutput out;
  cli::Options options = RouteOptions();
  options.json = true;
  cli::TraceProgram program(options, out.File());
  cli::TerminalView& view = program.View();

  std::atomic<bool> waiting{false}, sawSleeping{false};
  view.SetBeforeWaitHook([&waiting] { waiting = true; });
  const pid_t runThread = static_cast<pid_t>(syscall(SYS_gettid));
  std::thread releaser([&] {
    // Bounded: a run that never waits or never sleeps fails the checks below
    // instead of hanging.
    const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
    while (!sawSleeping && std::chrono::steady_clock::now() < limit) {
      if (waiting && ThreadState(runThread) == 'S') sawSleeping = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fakeicmp::ReleaseHeld();
  });
  EXPECT_EQ(program.Run(), cli::kExitCompleted);
  releaser.join();

  EXPECT_TRUE(sawSleeping);
  EXPECT_GE(view.BlockingWaitCount(), 1);
  // Pumps: one before each worker is created, two around each hop's wait, and
  // at most one wait per event (5 workers done). A spinning wait runs up thousands.
  EXPECT_LE(view.PumpCount(), 4 * options.hops + 8);
}

}  // namespace
