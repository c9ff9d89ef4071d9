// The trace core on its own: started with a settings value, cancelled through
// a call, telling its events to a plain recorder. No caption, series or window.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/trace/RunFixture.h"
#include "tests/trace/WaitingHost.h"
#include "trace/RunText.h"
#include "trace/TraceRun.h"

using namespace runtest;

namespace {

// Records every event as a short word, and serves by doing nothing but
// waiting for a wake.
class Recorder : public trace::TraceEvents, public WaitingHost {
 public:
  // One flat list for every kind of event, so a test can check the order between kinds, such as an
  // answer before its hop, by comparing a single vector.
  std::vector<std::string> events;
  std::vector<trace::HopAnswer> answers;
  trace::RunEnd end;

  void Started() override { events.push_back("started"); }
  void Resolved(const trace::Destination& d) override { events.push_back("resolved " + d.hostIP); }
  void NotResolved(const std::string& host) override { events.push_back("not resolved " + host); }
  // The address is read through the responder pointer now, while the event is being told, and kept
  // as text. The copy in answers is there for the plain fields such as round.
  void HopAnswered(const trace::HopAnswer& answer) override {
    answers.push_back(answer);
    events.push_back("answer " + std::to_string(answer.hop) + " " + answer.responder->address);
  }
  void HopDone(const trace::HopReport& hop) override { events.push_back("hop " + std::to_string(hop.Hop)); }
  void Ended(const trace::RunEnd& e) override {
    end = e;
    events.push_back("ended");
  }
};

// One query per hop means at most one answer event per hop, which keeps the expected event lists
// short, and a zero wait leaves no pause between queries. Fields not set here keep the defaults of
// Settings; tests that need more queries, names or flows change the returned value.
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
  // The destination answers at hop 3 although 4 hops are allowed, so the run has to stop by itself
  // before its limit: nothing about hop 4 may appear in the events or the summary.
  ScriptRoute(3, 4);
  Recorder recorder;
  // The recorder is passed twice because it plays both parts: the listener that is told the events
  // and the host that serves while the run waits.
  trace::TraceRun run(recorder, recorder);
  run.Run(SettingsFor(kDestinationName, 4));

  // The whole vector is compared, so this fixes the order as well as the content: each answer
  // comes before its own hop's report, the hops follow in rising order, and the end comes last.
  const std::vector<std::string> expected = {
      "started",          "resolved " + kDestination,  "answer 1 " + RouterAt(1), "hop 1",
      "answer 2 " + RouterAt(2), "hop 2",          "answer 3 " + kDestination, "hop 3",
      "ended"};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(recorder.end.outcome, trace::Outcome::Completed);
  EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::None);
  ASSERT_EQ(recorder.answers.size(), 3u);
  // Rounds count from 1, so the only query of a hop is round 1, not 0.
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
  // The first turn the run gives once it waits for hop 1: after the wait for
  // the destination's look-up and the turn before each worker.
  int serves = 0;
  recorder.onServe = [&] {
    if (++serves == 1 + 4 + 1) run.Cancel();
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
    // The start is told before the name is looked up, so a failed lookup still gives a full
    // started and ended pair.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"started", "not resolved nowhere.lab", "ended"}));
    EXPECT_EQ(recorder.end.outcome, trace::Outcome::Failed);
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::NotResolved);
  }
  {
    fakeicmp::FailCreate(true);
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    run.Run(SettingsFor(kDestinationName, 3));
    // The switch belongs to the helper, not to this run. It has to be turned off again here, or
    // the next block would fail for want of an echo client instead of through its own exception.
    fakeicmp::FailCreate(false);
    // The echo client is made before the start is told, so a listener must be ready for an ended
    // event that no started event came before.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"ended"}));
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::NoEchoClient);
    // Searching with rfind from position 0 can match only at the very front, so this tests the
    // opening of the line and leaves the rest of the message free.
    EXPECT_EQ(trace::NoEchoClientLine(recorder.end.message).rfind("错误创建 Ping(\"", 0), 0u);
  }
  {
    ScriptRoute(3, 3);
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    // The exception is thrown out of the host's serving turn. The run has to catch it and turn it
    // into an ending with the exception's text; if it escaped, the call to Run below would throw
    // and the test would fail.
    recorder.onServe = [] { throw std::runtime_error("front end gone"); };
    run.Run(SettingsFor(kDestinationName, 3));
    EXPECT_EQ(recorder.end.outcome, trace::Outcome::Failed);
    EXPECT_EQ(recorder.end.cause, trace::RunEnd::Cause::Error);
    EXPECT_EQ(recorder.end.message, "front end gone");
    EXPECT_TRUE(run.LastSummary().Failed);
  }
}

// A hop answered by two routers reports both, in the order first heard,
// each with its own figures and name, and tells an answer for each; its line
// names the other after its own.
TEST_F(RunTest, CoreReportsEveryRouterThatAnsweredAHop) {
  const std::string other = "127.0.2.1";
  names_.AddReverse(RouterAt(1), "r1.lab");
  names_.AddReverse(other, "t1.lab");
  // One outcome for each of the three queries. The first router gets 1 and 3 ms, so 2 received,
  // minimum 1, maximum 3, average 2; the other gets a single 5 ms. The hop as a whole has 1, 5 and
  // 3 ms, which gives the average of 9 / 3 = 3 in the line checked at the end.
  fakeicmp::SetScript(1, {Reply(RouterAt(1), 1), Reply(other, 5), Reply(RouterAt(1), 3)});
  fakeicmp::SetScript(2, {Reply(kDestination, 2)});
  Recorder recorder;
  trace::TraceRun run(recorder, recorder);
  trace::Settings settings = SettingsFor(kDestinationName, 3);
  settings.queries = 3;
  settings.resolve = true;
  run.Run(settings);

  ASSERT_EQ(run.LastSummary().Hops.size(), 2u);
  const trace::HopReport& hop = run.LastSummary().Hops[0];
  EXPECT_EQ(hop.HopIP, RouterAt(1));
  ASSERT_EQ(hop.Responders.size(), 2u);
  const auto figures = [](const trace::Responder& r) {
    return std::vector<std::uint32_t>{r.received, r.minTime, r.maxTime, r.avgTime};
  };
  EXPECT_EQ(hop.Responders[0].address, RouterAt(1));
  EXPECT_EQ(hop.Responders[0].name, "r1.lab");
  EXPECT_EQ(figures(hop.Responders[0]), (std::vector<std::uint32_t>{2, 1, 3, 2}));
  EXPECT_EQ(hop.Responders[1].address, other);
  EXPECT_EQ(hop.Responders[1].name, "t1.lab");
  EXPECT_EQ(figures(hop.Responders[1]), (std::vector<std::uint32_t>{1, 5, 5, 5}));
  ASSERT_EQ(run.LastSummary().Hops[1].Responders.size(), 1u);
  EXPECT_EQ(run.LastSummary().Hops[1].Responders[0].name, kDestinationName);
  // Events 0 and 1 are the start and the resolution, so 2 to 4 belong to hop 1. Three replies give
  // only two answer events: the third came from a router already heard, and tells nothing new.
  const std::vector<std::string> answers(recorder.events.begin() + 2, recorder.events.begin() + 5);
  EXPECT_EQ(answers, (std::vector<std::string>{"answer 1 " + RouterAt(1), "answer 1 " + other, "hop 1"}));
  EXPECT_EQ(trace::HopLine(hop), "  1 最小=   1 ms 最大=   5 ms 平均=   3 ms 127.0.1.1 (r1.lab) 另有 127.0.2.1 (t1.lab)");
}

// One flow for every query of a trace by default; asked for every path, each
// query of a hop on a flow of its own, the same series at every hop.
TEST_F(RunTest, CoreSendsEachQueryOnAFlowOfItsOwnWhenAskedForEveryPath) {
  for (trace::Flows flows : {trace::Flows::One, trace::Flows::All}) {
    SCOPED_TRACE(flows == trace::Flows::All ? "all" : "one");
    ResetHelper();
    // Both passes share one fixture, so the helper is cleared by hand; otherwise the second pass
    // would also see the flows the first one sent.
    ScriptRoute(3, 3);
    Recorder recorder;
    trace::TraceRun run(recorder, recorder);
    trace::Settings settings = SettingsFor(kDestinationName, 3);
    settings.queries = 4;
    settings.flows = flows;
    run.Run(settings);
    const std::vector<std::uint32_t> first = fakeicmp::FlowsSent(1);
    ASSERT_EQ(first.size(), 4u);
    // Comparing the vectors checks the order too: query n of hop 2 uses the same flow as query n
    // of hop 1.
    EXPECT_EQ(fakeicmp::FlowsSent(2), first);
    EXPECT_EQ(fakeicmp::FlowsSent(3), first);
    const std::set<std::uint32_t> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), flows == trace::Flows::All ? 4u : 1u);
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
  // The middle name is not empty but holds only a space, a tab and a control character. Nothing of
  // it would be seen, so it must be treated like the empty one, without a pair of empty brackets.
  for (const Case& c : {Case{"gw.lab", true}, Case{" \t\x01", false}, Case{"", false}}) {
    hop.HopName = c.name;
    const std::string line = trace::HopLine(hop);
    // The hop number is padded to three places and each time to four, so 12, 130 and 45 line up as
    // columns.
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
  // The prefix is shown in the tooltip's owner text only; the hop line above stops at the number
  // and the name.
  EXPECT_EQ(trace::FactsOf(hop).owner, "[AS64500 LAB] 10.0.0.0/8");

  trace::HopReport silent;
  silent.Hop = 2;
  silent.HopMessage = "请求超时";
  // With no address to show, the message takes its place after the times, which stay at zero.
  EXPECT_EQ(trace::HopLine(silent), "  2 最小=   0 ms 最大=   0 ms 平均=   0 ms 请求超时");
  EXPECT_EQ(trace::FactsOf(silent).message, "请求超时");
  EXPECT_EQ(trace::FactsOf(silent).address, "");
}

// A TCP probe's destination says how it answered, before who runs it; the
// header of a UDP or TCP trace names the probe and its port; an echo trace's
// lines stay as they were.
TEST(RunText, ProbesOtherThanEchoSayWhatAndHow) {
  trace::HopReport hop;
  hop.Hop = 6;
  hop.Received = hop.Sent = 2;
  hop.MinTime = hop.MaxTime = hop.AvgTime = 1;
  hop.HopIP = "10.77.6.2";
  hop.HopName = "dest.lab";
  hop.Responders = {{"10.77.6.2", "dest.lab", 2, 1, 1, 1, std::nullopt}};
  const struct {
    trace::HopReport::Port port;
    const char* line;
  } ports[] = {
      {trace::HopReport::Port::None, "  6 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.77.6.2 (dest.lab)"},
      {trace::HopReport::Port::Open, "  6 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.77.6.2 (dest.lab) 端口已开放"},
      {trace::HopReport::Port::Closed, "  6 最小=   1 ms 最大=   1 ms 平均=   1 ms 10.77.6.2 (dest.lab) 端口已关闭"},
  };
  for (const auto& c : ports) {
    hop.PortAnswer = c.port;
    EXPECT_EQ(trace::HopLine(hop), c.line);
  }

  const struct {
    ProbeKind probe;
    const char* first;
  } headers[] = {
      {{}, "正在追踪路由到 dest.lab [10.77.6.2]"},
      {{ProbeProtocol::Tcp, 0}, "正在追踪路由到 dest.lab [10.77.6.2] (TCP 端口 80)"},
      {{ProbeProtocol::Tcp, 443}, "正在追踪路由到 dest.lab [10.77.6.2] (TCP 端口 443)"},
      {{ProbeProtocol::Udp, 0}, "正在追踪路由到 dest.lab [10.77.6.2] (UDP 端口 33434)"},
      {{ProbeProtocol::Udp, 53}, "正在追踪路由到 dest.lab [10.77.6.2] (UDP 端口 53)"},
  };
  for (const auto& c : headers) {
    const auto lines = trace::HeaderLines({"dest.lab", "dest.lab", "10.77.6.2", 30, c.probe});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[1], "超过最大值 30 次转发");
  }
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
    // The subtraction is done in int and has to be narrowed back. No case has more received than
    // sent, so it cannot wrap: 10 and 7 give 3.
    hop.Lost = static_cast<std::uint16_t>(c.sent - c.received);
    EXPECT_EQ(trace::FactsOf(hop).answers, c.answers) << c.sent << "/" << c.received;
  }
}

// A hop answered from several addresses names the others after its own, in
// the order first heard; answered from one, its line is the line it always was.
struct RespondersCase {
  const char* name;
  std::vector<trace::Responder> responders;
  // The hop's own address is given apart from the list, so a case can put it at any place among
  // the responders.
  std::string hopIP, hopName;
  bool withOwner;
  std::string lineEnd;                  // after the times
  // Empty when the hop has fewer than two responders: the tooltip lists them only when there is
  // something to tell apart.
  std::vector<std::string> tooltip;     // FactsOf(...).responders
};

TEST(RunText, HopLineNamesEveryResponder) {
  const trace::Responder a{"10.0.3.2", "r3.lab", 4, 1, 3, 2, std::nullopt};
  const trace::Responder b{"10.78.3.2", "t3.lab", 5, 2, 9, 4, std::nullopt};
  const trace::Responder c{"10.9.3.2", "", 1, 7, 7, 7, std::nullopt};
  // Copies that differ from a and b in the name alone, so any change in the expected text comes
  // from the missing name.
  trace::Responder aNoName = a, bNoName = b;
  aNoName.name = bNoName.name = "";
  trace::Responder hidden = b;
  hidden.name = " \t";
  // The line and the tooltip order the responders differently. With b, c, a in the list and a as
  // the hop's own address, the line starts with a and then names b and c, while the tooltip keeps
  // b, c, a. The owner in brackets follows the hop's own address and is not repeated for the
  // others.
  const std::vector<RespondersCase> cases = {
      {"OneResponderLineUnchanged", {a}, a.address, a.name, false, "10.0.3.2 (r3.lab)", {}},
      {"OneResponderWithOwnerUnchanged", {a}, a.address, "", true, "10.0.3.2 [AS64500 LAB]", {}},
      {"NoResponderListOfAnAnsweredHop", {}, a.address, a.name, false, "10.0.3.2 (r3.lab)", {}},
      {"TwoWithNames", {a, b}, b.address, b.name, false, "10.78.3.2 (t3.lab) 另有 10.0.3.2 (r3.lab)",
       {"10.0.3.2 (r3.lab) 已接收=4 最小=1 ms 最大=3 ms 平均=2 ms",
        "10.78.3.2 (t3.lab) 已接收=5 最小=2 ms 最大=9 ms 平均=4 ms"}},
      {"TwoWithoutNames", {aNoName, bNoName}, a.address, "", false, "10.0.3.2 另有 10.78.3.2",
       {"10.0.3.2 已接收=4 最小=1 ms 最大=3 ms 平均=2 ms", "10.78.3.2 已接收=5 最小=2 ms 最大=9 ms 平均=4 ms"}},
      {"ThreeInTheOrderFirstHeard", {b, c, a}, a.address, a.name, false,
       "10.0.3.2 (r3.lab) 另有 10.78.3.2 (t3.lab)、10.9.3.2",
       {"10.78.3.2 (t3.lab) 已接收=5 最小=2 ms 最大=9 ms 平均=4 ms", "10.9.3.2 已接收=1 最小=7 ms 最大=7 ms 平均=7 ms",
        "10.0.3.2 (r3.lab) 已接收=4 最小=1 ms 最大=3 ms 平均=2 ms"}},
      {"OwnerStaysWithTheHopsOwnAddress", {a, b}, a.address, "", true,
       "10.0.3.2 [AS64500 LAB] 另有 10.78.3.2 (t3.lab)",
       {"10.0.3.2 (r3.lab) 已接收=4 最小=1 ms 最大=3 ms 平均=2 ms",
        "10.78.3.2 (t3.lab) 已接收=5 最小=2 ms 最大=9 ms 平均=4 ms"}},
      {"InvisibleNameIsLeftOut", {a, hidden}, a.address, a.name, false, "10.0.3.2 (r3.lab) 另有 10.78.3.2",
       {"10.0.3.2 (r3.lab) 已接收=4 最小=1 ms 最大=3 ms 平均=2 ms", "10.78.3.2 已接收=5 最小=2 ms 最大=9 ms 平均=4 ms"}},
  };
  for (const RespondersCase& t : cases) {
    SCOPED_TRACE(t.name);
    trace::HopReport hop;
    // These figures are the same for every case and are not worked out from the responders, so the
    // start of the line is constant and lineEnd alone carries the difference.
    hop.Hop = 3;
    hop.Received = 9;
    hop.MinTime = 1;
    hop.MaxTime = 9;
    hop.AvgTime = 3;
    hop.HopIP = t.hopIP;
    hop.HopName = t.hopName;
    hop.Responders = t.responders;
    if (t.withOwner) {
      asinfo::AsAnswer owner;
      owner.kind = asinfo::AsAnswer::Kind::Found;
      owner.asns = {64500};
      owner.name = "LAB";
      hop.As = owner;
    }
    EXPECT_EQ(trace::HopLine(hop), "  3 最小=   1 ms 最大=   9 ms 平均=   3 ms " + t.lineEnd);
    const trace::HopFacts facts = trace::FactsOf(hop);
    EXPECT_EQ(facts.address, t.hopIP);
    EXPECT_EQ(facts.responders, t.tooltip);
  }
}

}  // namespace
