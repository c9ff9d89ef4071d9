// The trace core on its own: started with a settings value, cancelled through
// a call, telling its events to a plain recorder. No caption, series or window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/trace/RunFixture.h"
#include "trace/RunText.h"
#include "trace/TraceRun.h"

using namespace runtest;

namespace {

// Records every event as a short word, and serves by doing nothing but
// waiting for a wake.
class Recorder : public trace::TraceEvents, public trace::RunHost {
 public:
  std::vector<std::string> events;
  std::vector<trace::HopAnswer> answers;
  trace::RunEnd end;
  std::function<void()> onServe;

  void Started() override { events.push_back("started"); }
  void Resolved(const trace::Destination& d) override { events.push_back("resolved " + d.hostIP); }
  void NotResolved(const std::string& host) override { events.push_back("not resolved " + host); }
  void HopAnswered(const trace::HopAnswer& answer) override {
    answers.push_back(answer);
    events.push_back("answer " + std::to_string(answer.hop) + " " + answer.responder->address);
  }
  void HopDone(const trace::HopReport& hop) override { events.push_back("hop " + std::to_string(hop.Hop)); }
  void Ended(const trace::RunEnd& e) override {
    end = e;
    events.push_back("ended");
  }

  void Serve() override {
    if (onServe) onServe();
  }
  void ServeUntilWoken() override {
    Serve();
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return wake_; });
    wake_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

trace::Settings SettingsFor(const std::string& host, int hops) {
  trace::Settings settings;
  settings.host = host;
  settings.hops = hops;
  settings.queries = 1;
  settings.timeout = 1000;
  settings.wait = 0;
  return settings;
}

TEST_F(RunTest, CoreTellsEachStepAndEndsCompleted) {
  ScriptRoute(3, 4);
  Recorder recorder;
  trace::TraceRun run(recorder, recorder);
  run.Run(SettingsFor(kDestinationName, 4));

  const std::vector<std::string> expected = {
      "started",          "resolved " + kDestination,  "answer 1 " + RouterAt(1), "hop 1",
      "answer 2 " + RouterAt(2), "hop 2",          "answer 3 " + kDestination, "hop 3",
      "ended"};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(recorder.end.outcome, trace::Outcome::Completed);
  EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::None);
  ASSERT_EQ(recorder.answers.size(), 3u);
  EXPECT_EQ(recorder.answers[0].round, 1);
  EXPECT_TRUE(run.LastSummary().Completed);
  EXPECT_TRUE(run.LastSummary().ReachedDestination);
  ASSERT_EQ(run.LastSummary().Hops.size(), 3u);
  EXPECT_EQ(run.LastSummary().Hops[2].Responders.size(), 1u);
  EXPECT_EQ(run.EchoClient(), nullptr);
}

TEST_F(RunTest, CoreCancelledThroughItsCallReportsTheAwaitedHopAndEndsCancelled) {
  ScriptRoute(4, 4);
  Recorder recorder;
  trace::TraceRun run(recorder, recorder);
  // The first turn the run gives once it waits for hop 1.
  int serves = 0;
  recorder.onServe = [&] {
    if (++serves == 4 + 1) run.Cancel();
  };
  run.Run(SettingsFor(kDestinationName, 4));

  EXPECT_EQ(recorder.end.outcome, trace::Outcome::Cancelled);
  EXPECT_EQ(run.LastSummary().Hops.size(), 1u);
  EXPECT_FALSE(run.LastSummary().Completed);
  EXPECT_TRUE(run.CancelRequested());
  EXPECT_EQ(recorder.events.back(), "ended");
  EXPECT_EQ(run.EchoClient(), nullptr);  // the workers went too (checked after each test)
}

TEST_F(RunTest, CoreEndsFailedWithItsCause) {
  {
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    run.Run(SettingsFor("nowhere.lab", 3));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "not resolved nowhere.lab", "ended"}));
    EXPECT_EQ(recorder.end.outcome, trace::Outcome::Failed);
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::NotResolved);
  }
  {
    fakeicmp::FailCreate(true);
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    run.Run(SettingsFor(kDestinationName, 3));
    fakeicmp::FailCreate(false);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"ended"}));
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::NoEchoClient);
    EXPECT_EQ(trace::NoEchoClientLine(recorder.end.message).rfind("错误创建 Ping(\"", 0), 0u);
  }
  {
    ScriptRoute(3, 3);
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    recorder.onServe = [] { throw std::runtime_error("front end gone"); };
    run.Run(SettingsFor(kDestinationName, 3));
    EXPECT_EQ(recorder.end.outcome, trace::Outcome::Failed);
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::Error);
    EXPECT_EQ(recorder.end.message, "front end gone");
    EXPECT_TRUE(run.LastSummary().Failed);
  }
}

// The formatter both front ends use: the hop line with its owner and the
// tooltip's facts agree on what a visible name is.
TEST(RunText, HopLineAndFactsAgree) {
  trace::HopReport hop;
  hop.Hop = 7;
  hop.Received = 1;
  hop.MinTime = 12;
  hop.MaxTime = 130;
  hop.AvgTime = 45;
  hop.HopIP = "10.0.0.7";
  struct Case {
    std::string name;
    bool shown;
  };
  for (const Case& c : {Case{"gw.lab", true}, Case{" \t\x01", false}, Case{"", false}}) {
    hop.HopName = c.name;
    const std::string line = trace::HopLine(hop);
    EXPECT_EQ(line, "  7 最小=  12 ms 最大= 130 ms 平均=  45 ms 10.0.0.7" + (c.shown ? " (" + c.name + ")" : ""));
    EXPECT_EQ(trace::FactsOf(hop).name, c.shown ? c.name : "");
  }
  asinfo::AsAnswer owner;
  owner.kind = asinfo::AsAnswer::Kind::Found;
  owner.asns = {64500};
  owner.name = "LAB";
  owner.prefix = "10.0.0.0/8";
  hop.As = owner;
  hop.HopName = "";
  EXPECT_EQ(trace::HopLine(hop), "  7 最小=  12 ms 最大= 130 ms 平均=  45 ms 10.0.0.7 [AS64500 LAB]");
  EXPECT_EQ(trace::FactsOf(hop).owner, "[AS64500 LAB] 10.0.0.0/8");

  trace::HopReport silent;
  silent.Hop = 2;
  silent.HopMessage = "请求超时";
  EXPECT_EQ(trace::HopLine(silent), "  2 最小=   0 ms 最大=   0 ms 平均=   0 ms 请求超时");
  EXPECT_EQ(trace::FactsOf(silent).message, "请求超时");
  EXPECT_EQ(trace::FactsOf(silent).address, "");
}

// The tooltip counts the answers of the requests sent; a hop that sent
// nothing (it could not be probed) says nothing of answers.
TEST(RunText, FactsCountTheAnswers) {
  struct Case {
    std::uint16_t sent, received;
    std::string answers;
  };
  for (const Case& c : {Case{10, 7, "应答 7/10"}, Case{10, 0, "应答 0/10"}, Case{1, 1, "应答 1/1"},
                        Case{100, 100, "应答 100/100"}, Case{0, 0, ""}}) {
    trace::HopReport hop;
    hop.Hop = 3;
    hop.Sent = c.sent;
    hop.Received = c.received;
    hop.Lost = static_cast<std::uint16_t>(c.sent - c.received);
    EXPECT_EQ(trace::FactsOf(hop).answers, c.answers) << c.sent << "/" << c.received;
  }
}

}  // namespace
