// How a run fails: an echo client that cannot be created, a host that cannot
// be resolved, and failures raised inside the run or around it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/trace/RunFixture.h"

using namespace runtest;

namespace {

// The message the echo client gives when the helper refuses a handle.
std::string EchoCreationMessage() {
  fakeicmp::FailCreate(true);
  std::string message;
  try {
    TEnhICMP echo;
  } catch (const TICMPException& e) {
    message = e.what();
  }
  fakeicmp::FailCreate(false);
  return message;
}

// A run that leaves points in the chart.
void TraceOnce(Session& s) {
  ScriptRoute(2, s.view.hops);
  s.run.btnTraceClick();
  ASSERT_EQ(s.view.series[1].size(), 2u);
}

TEST_F(RunTest, EchoClientThatCannotBeCreatedLeavesOneLine) {
  const std::string message = EchoCreationMessage();
  ASSERT_FALSE(message.empty());

  // Before any run: the caption keeps its accelerator, the chart is untouched.
  Session s;
  fakeicmp::FailCreate(true);
  s.run.btnTraceClick();
  EXPECT_EQ(s.view.lines, std::vector<std::string>{"错误创建 Ping(\"" + message + ")"});
  EXPECT_EQ(s.view.caption, "追踪(&T)");
  EXPECT_EQ(s.view.events, (std::vector<std::string>{"clear log", "line"}));
  EXPECT_EQ(s.run.TraceEcho(), nullptr);
  EXPECT_TRUE(s.run.LastSummary().Failed);
  EXPECT_EQ(s.run.LastSummary().ErrorText, message);
  EXPECT_FALSE(s.run.LastSummary().Completed);

  // After a run: the list is emptied, the chart keeps what it showed.
  fakeicmp::FailCreate(false);
  s.view.hops = 3;
  TraceOnce(s);
  fakeicmp::FailCreate(true);
  s.run.btnTraceClick();
  ASSERT_EQ(s.view.lines.size(), 1u);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
  for (const auto& series : s.view.series) EXPECT_EQ(series.size(), 2u);
  EXPECT_EQ(s.run.Series5GetMarkText(1), kDestination);

  // The next click tries again, with a fresh summary.
  fakeicmp::FailCreate(false);
  s.run.btnTraceClick();
  EXPECT_EQ(s.view.lines.back(), kClosingLine);
  EXPECT_FALSE(s.run.LastSummary().Failed);
  EXPECT_EQ(s.run.LastSummary().ErrorText, "");
}

TEST_F(RunTest, UnresolvableHostLeavesOneLineAndAnEmptyChart) {
  names_.FailName("flaky.lab", platform::WSATRY_AGAIN);
  for (const std::string host : {" nowhere.lab ", "flaky.lab", "", "\xe8\xb7\xaf\xe7\x94\xb1"}) {
    SCOPED_TRACE("host \"" + host + "\"");
    ResetHelper();
    Session s;
    s.view.hops = 3;
    TraceOnce(s);
    const int handlesBefore = HandlesCreated();

    s.view.host = host;
    s.run.btnTraceClick();

    EXPECT_EQ(s.view.lines, std::vector<std::string>{"无法解析地址 " + host});
    for (const auto& series : s.view.series) EXPECT_TRUE(series.empty());
    // Only the run's own echo client: no worker.
    EXPECT_EQ(HandlesCreated(), handlesBefore + 1);
    EXPECT_EQ(s.view.reads["hops"], 2);  // once for each press
    EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
    EXPECT_EQ(s.run.TraceEcho(), nullptr);
    const trace::Summary& summary = s.run.LastSummary();
    EXPECT_FALSE(summary.Resolved);
    EXPECT_FALSE(summary.Completed);
    EXPECT_FALSE(summary.Failed);
    EXPECT_TRUE(summary.Hops.empty());
  }
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(RunTest, FailureInsideTheRunWritesTheErrorLineAndDestroysTheWorkers) {
  constexpr int kHops = 4;
  struct Case {
    const char* where;
    std::function<void(Session&)> arrange;
    std::size_t linesBefore;  // written before the error line
    int workers;              // created before the failure
  };
  const Case cases[] = {
      {"a pump before hop 2 is awaited",
       [](Session& s) {
         s.AwaitAllWorkersAtFirstWait(kHops);
         s.view.onPump[PumpBeforeWait(kHops, 2)] = [] { throw Failure("pump failed"); };
       },
       3, kHops},
      {"a pump inside the wait for hop 3",
       [](Session& s) {
         s.AwaitAllWorkersAtFirstWait(kHops);
         fakeicmp::Outcome held = Reply(RouterAt(3));
         held.hold = true;
         fakeicmp::SetScript(3, {held});
         // Hop 3 cannot end before this wait lets it go, so the failure comes
         // while the run waits for it.
         s.view.onWait = [&s] {
           if (s.view.lines.size() != 4) return;
           fakeicmp::ReleaseHeld();
           throw Failure("wait failed");
         };
       },
       4, kHops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ResetHelper();
    ScriptRoute(kHops + 1, kHops);
    Session s;
    s.view.hops = kHops;
    c.arrange(s);

    s.run.btnTraceClick();

    ASSERT_EQ(s.view.lines.size(), c.linesBefore + 1);
    const std::string& errorLine = s.view.lines.back();
    const std::string opening = "发生错误 (";
    ASSERT_EQ(errorLine.rfind(opening, 0), 0u) << errorLine;
    ASSERT_TRUE(EndsWith(errorLine, ")")) << errorLine;
    const std::string message = errorLine.substr(opening.size(), errorLine.size() - opening.size() - 1);
    EXPECT_NE(message, "");
    const trace::Summary& summary = s.run.LastSummary();
    EXPECT_TRUE(summary.Failed);
    EXPECT_EQ(summary.ErrorText, message);
    EXPECT_FALSE(summary.Completed);
    EXPECT_EQ(s.run.Lines(), s.view.lines);
    EXPECT_EQ(summary.Hops.size(), c.linesBefore > 2 ? c.linesBefore - 2 : 0u);
    EXPECT_EQ(HandlesCreated(), c.workers + 1);
    EXPECT_EQ(fakeicmp::GetCounters().closed, c.workers + 1);
    EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
    EXPECT_EQ(s.run.TraceEcho(), nullptr);
  }
}

// The inputs are read before anything is made: a failure to read one escapes
// from the press with nothing made and the button as it was.
TEST_F(RunTest, FailureToReadAnInputEscapesBeforeAnythingIsMade) {
  for (const std::string failing : {"host", "hops", "queries", "owners"}) {
    SCOPED_TRACE(failing);
    Session s;
    s.view.onRead = [failing](const std::string& input) {
      if (input == failing) throw Failure("no " + failing);
    };

    EXPECT_THROW(s.run.btnTraceClick(), Failure);

    EXPECT_EQ(s.view.caption, "追踪(&T)");
    EXPECT_EQ(s.run.TraceEcho(), nullptr);
    EXPECT_EQ(HandlesCreated(), 0);
    EXPECT_TRUE(s.view.lines.empty());
  }
}

}  // namespace
