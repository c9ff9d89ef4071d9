// What reaches the run through its own pumps: a cancel click and where it
// takes effect, a click that starts a run of its own before the caption has
// changed, and inputs changed while the run goes on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/trace/RunFixture.h"

using namespace runtest;

namespace {

void RoutersAtEveryHop(int hops) {
  for (int ttl = 1; ttl <= hops; ++ttl) fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {Reply(RouterAt(ttl))});
}

// A click while the caption reads "取消": the flag is set and nothing else
// happens, not even a pump.
void ClickDuringRun(Session& s) {
  const std::size_t lines = s.view.lines.size();
  const int pumps = s.view.pumps;
  const TEnhICMP* echo = s.run.TraceEcho();
  ASSERT_EQ(s.view.caption, TTraceRun::CaptionCancel);
  s.run.btnTraceClick();
  EXPECT_TRUE(s.run.StopRequested);
  EXPECT_EQ(s.view.lines.size(), lines);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionCancel);
  EXPECT_EQ(s.view.pumps, pumps);
  EXPECT_NE(echo, nullptr);
  EXPECT_EQ(s.run.TraceEcho(), echo);
}

void ExpectCancelledAfter(Session& s, int reported) {
  ASSERT_EQ(s.view.lines.size(), static_cast<std::size_t>(2 + reported));
  for (int hop = 1; hop <= reported; ++hop) EXPECT_TRUE(EndsWith(s.view.lines[1 + hop], RouterAt(hop)));
  for (const auto& series : s.view.series) EXPECT_EQ(Labels(series), HopLabels(reported));
  EXPECT_TRUE(s.run.StopRequested);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
  EXPECT_EQ(s.run.TraceEcho(), nullptr);
  EXPECT_FALSE(s.run.LastSummary().Completed);
  EXPECT_FALSE(s.run.LastSummary().Failed);
  EXPECT_EQ(s.run.LastSummary().Hops.size(), static_cast<std::size_t>(reported));
}

TEST_F(RunTest, CancelIsSeenAtTheTopOfTheNextHop) {
  constexpr int kHops = 4;
  struct Case {
    const char* when;
    int pump;
    int reported;
  };
  const Case cases[] = {
      {"before the first worker is created", PumpBeforeWorker(1), 0},
      {"while the workers are created", PumpBeforeWorker(3), 0},
      {"before hop 2 is awaited", PumpBeforeWait(kHops, 2), 2},
      {"after hop 2 was awaited", PumpAfterWait(kHops, 2), 2},
      {"after the last hop was awaited", PumpAfterWait(kHops, kHops), kHops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    ResetHelper();
    RoutersAtEveryHop(kHops);
    Session s;
    s.view.hops = kHops;
    if (c.reported > 0) s.AwaitAllWorkersAtFirstWait(kHops);
    s.view.onPump[c.pump] = [&s, c] {
      // The hop still awaited reports its answer: it has come back already.
      if (c.reported > 0) {
        ASSERT_TRUE(Eventually([] {
          const fakeicmp::Counters n = fakeicmp::GetCounters();
          return n.sent == kHops && n.inFlight == 0;
        }));
      }
      ClickDuringRun(s);
    };

    s.run.btnTraceClick();

    ExpectCancelledAfter(s, c.reported);
    // A cancel never keeps workers from being created.
    EXPECT_EQ(s.view.reads["queries"], 1);
    if (c.reported > 0) {
      EXPECT_EQ(HandlesCreated(), kHops + 1);
    }

    // The next start clears the flag and runs to the end.
    s.run.btnTraceClick();
    EXPECT_FALSE(s.run.StopRequested);
    ASSERT_EQ(s.view.lines.size(), 2u + kHops + 1u);
    EXPECT_EQ(s.view.lines.back(), kClosingLine);
  }
}

// The hop being waited for is still reported, with what it has when the
// cancel comes: its request in flight, which would never end here, is ended
// and not counted. A hop without an answer yet reads as one without answers.
TEST_F(RunTest, CancelWhileAHopIsAwaitedReportsWhatThatHopHas) {
  const std::string timedOut = TEnhICMP::EchoStatusText(11010);
  const std::string noAnswer = "最小=   0 ms 最大=   0 ms 平均=   0 ms ";
  struct Case {
    const char* name;
    int hops;
    int cancelledHop;
    std::vector<fakeicmp::Outcome> before;  // what the hop got before its held request
    std::string lineEnd;
    std::uint16_t sent, received;
  };
  const Case cases[] = {
      {"an answer, then a request in flight", 4, 2, {Reply(RouterAt(2))}, RouterAt(2), 1, 1},
      {"the last hop", 3, 3, {Reply(RouterAt(3))}, RouterAt(3), 1, 1},
      {"no answer yet", 4, 2, {}, "  2 " + noAnswer, 0, 0},
      {"a timeout, then a request in flight", 4, 2, {Silence()}, "  2 " + noAnswer + timedOut, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHelper();
    RoutersAtEveryHop(c.hops);
    std::vector<fakeicmp::Outcome> script = c.before;
    script.push_back(fakeicmp::Held(Reply(RouterAt(c.cancelledHop))));
    fakeicmp::SetScript(static_cast<std::uint8_t>(c.cancelledHop), script);
    Session s;
    s.view.hops = c.hops;
    s.view.queries = 10;
    bool clicked = false;
    // Once the hops before it are written, the held hop is being waited for.
    s.view.onWait = [&s, &clicked, c] {
      if (clicked || s.view.lines.size() != static_cast<std::size_t>(2 + c.cancelledHop - 1)) return;
      ASSERT_TRUE(Eventually([] { return fakeicmp::GetCounters().held == 1; }));
      clicked = true;
      ClickDuringRun(s);
      // A pump that has dispatched a click returns, as the window's and the
      // terminal's do.
      s.view.Wake();
    };

    s.run.btnTraceClick();

    EXPECT_TRUE(clicked);
    ASSERT_EQ(s.view.lines.size(), static_cast<std::size_t>(2 + c.cancelledHop));
    EXPECT_TRUE(EndsWith(s.view.lines.back(), c.lineEnd)) << s.view.lines.back();
    for (const auto& series : s.view.series) EXPECT_EQ(Labels(series), HopLabels(c.cancelledHop));
    const trace::HopReport& hop = s.run.LastSummary().Hops.back();
    EXPECT_EQ(hop.Sent, c.sent);
    EXPECT_EQ(hop.Received, c.received);
    EXPECT_FALSE(s.run.LastSummary().Completed);
    EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
    // Only the ended request was cut short; nothing was released.
    EXPECT_GE(fakeicmp::GetCounters().aborted, 1);
  }
}

// After the cancel, the hop being waited for is reported and the run ends
// without waiting for the other workers' requests in flight and pauses: none
// of them would ever end on its own here.
TEST_F(RunTest, AfterACancelTheOtherWorkersEndAtOnce) {
  constexpr int kHops = 5;
  fakeicmp::SetScript(1, {Reply(RouterAt(1))});
  for (int ttl = 2; ttl <= kHops; ++ttl)
    fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {fakeicmp::Held(Reply(RouterAt(ttl)))});
  Session s;
  s.view.hops = kHops;
  s.view.queries = 1;
  s.view.onPump[PumpBeforeWait(kHops, 1)] = [&s] {
    ASSERT_TRUE(Eventually([] {
      const fakeicmp::Counters n = fakeicmp::GetCounters();
      return n.held == kHops - 1 && n.sent == kHops && n.inFlight == kHops - 1;
    }));
    ClickDuringRun(s);
  };

  s.run.btnTraceClick();

  ExpectCancelledAfter(s, 1);
  const fakeicmp::Counters counters = fakeicmp::GetCounters();
  EXPECT_EQ(counters.aborted, kHops - 1);
  EXPECT_EQ(counters.inFlight, 0);
  EXPECT_EQ(counters.closed, counters.created);
}

std::vector<std::string> Captions(const FakeTraceView& view) {
  std::vector<std::string> captions;
  for (const std::string& event : view.events)
    if (event.rfind("caption ", 0) == 0) captions.push_back(event.substr(8));
  return captions;
}

TEST_F(RunTest, ClickDuringTheStartPumpRunsAWholeTraceFirst) {
  ScriptRoute(2, 3);
  Session s;
  s.view.hops = 3;
  // The caption has not changed yet: this click starts a run of its own.
  s.view.onPump[1] = [&s] { s.run.btnTraceClick(); };

  s.run.btnTraceClick();

  // The inner run's report stays in the list, the outer one's follows.
  ASSERT_EQ(s.view.lines.size(), 2u * 5u);
  for (std::size_t first : {0u, 5u}) {
    EXPECT_EQ(s.view.lines[first], "正在追踪路由到 " + kDestinationName + " [" + kDestination + "]");
    EXPECT_TRUE(EndsWith(s.view.lines[first + 3], kDestination));
    EXPECT_EQ(s.view.lines[first + 4], kClosingLine);
  }
  const std::vector<std::string> captions = {TTraceRun::CaptionCancel, TTraceRun::CaptionTrace,
                                             TTraceRun::CaptionCancel, TTraceRun::CaptionTrace};
  EXPECT_EQ(Captions(s.view), captions);
  // Each run read its inputs once, when it started.
  EXPECT_EQ(s.view.reads["hops"], 2);
  EXPECT_EQ(s.view.reads["queries"], 2);
  // The summary is the outer run's alone, but for the lines: those are the list's.
  EXPECT_EQ(s.run.LastSummary().Hops.size(), 2u);
  EXPECT_EQ(s.run.Lines(), s.view.lines);
  EXPECT_TRUE(s.run.LastSummary().Completed);
  for (const auto& series : s.view.series) EXPECT_EQ(series.size(), 2u);
}

TEST_F(RunTest, CancelOfTheInnerRunEndsTheOuterOneWithoutALine) {
  ScriptRoute(3, 3);
  Session s;
  s.view.hops = 3;
  s.view.onPump[1] = [&s] { s.run.btnTraceClick(); };
  // Pump 2 is the inner run's start; pump 3 comes before its first worker.
  s.view.onPump[3] = [&s] { ClickDuringRun(s); };

  s.run.btnTraceClick();

  // The inner run wrote its headers; the outer one resolved and stopped.
  ASSERT_EQ(s.view.lines.size(), 2u);
  EXPECT_EQ(s.view.reads["hops"], 2);
  EXPECT_EQ(s.view.reads["queries"], 2);
  EXPECT_TRUE(s.run.StopRequested);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
  EXPECT_EQ(s.run.TraceEcho(), nullptr);
  const trace::Summary& summary = s.run.LastSummary();
  EXPECT_TRUE(summary.Hops.empty());
  EXPECT_FALSE(summary.Completed);
  EXPECT_FALSE(summary.Failed);
}

// The inputs are read once, when the run starts: what is typed while the
// workers are created changes nothing in this run (and its report's
// settings are the ones it ran with).
TEST_F(RunTest, InputsAreReadOnceWhenTheRunStarts) {
  RoutersAtEveryHop(3);
  for (int ttl = 1; ttl <= 3; ++ttl) names_.AddReverse(RouterAt(ttl), "hop" + std::to_string(ttl) + ".lab");
  Session s;
  s.view.hops = 3;
  s.view.onPump[PumpBeforeWorker(1)] = [&s] { s.view.hops = 1; };
  s.view.onPump[PumpBeforeWorker(2)] = [&s] {
    s.view.hops = 255;
    s.view.queries = 2;
    s.view.resolve = true;
  };

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 2u + 3u + 1u);
  EXPECT_EQ(s.view.lines[1], "超过最大值 3 次转发");
  EXPECT_EQ(s.run.HopAddresses.size(), 3u);
  EXPECT_EQ(s.view.reads["hops"], 1);
  for (const char* input : {"queries", "timeout", "wait", "resolve"}) EXPECT_EQ(s.view.reads[input], 1) << input;
  EXPECT_EQ(s.run.LastSettings().queries, 1);
  EXPECT_FALSE(s.run.LastSettings().resolve);

  const auto& hops = s.run.LastSummary().Hops;
  ASSERT_EQ(hops.size(), 3u);
  for (int index : {0, 1, 2}) {
    EXPECT_EQ(hops[index].Sent, 1);
    EXPECT_EQ(hops[index].HopName, "");
    EXPECT_TRUE(EndsWith(s.view.lines[2 + index], RouterAt(index + 1)));
  }
}

}  // namespace

// The destination is asked of the name service off the window's thread: the
// window is served meanwhile, and a cancel ends the run at once, the question
// still unanswered; nothing was probed. A name needs its look-up, and so does
// an address text's name when the run looks up names.
TEST_F(RunTest, CancelWhileTheDestinationIsLookedUpEndsTheRunAtOnce) {
  struct Case {
    std::string host;
    bool resolve;
  };
  for (const Case& c : {Case{kDestinationName, false}, Case{kDestination, true}}) {
    SCOPED_TRACE(c.host);
    fakenames::SilentNameService silent;
    {
      fakenames::ScopedNameService installed(silent);
      Session s;
      s.view.host = c.host;
      s.view.resolve = c.resolve;
      s.view.onWait = [&] {
        ASSERT_TRUE(Eventually([&] { return silent.Asking() == 1; }));
        if (s.run.StopRequested) return;
        ClickDuringRun(s);
        s.view.Wake();  // the click's own arrival, which ends a real window's wait
      };

      s.run.btnTraceClick();

      EXPECT_EQ(silent.Asking(), 1);  // not waited for
      EXPECT_TRUE(s.view.lines.empty());
      EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
      EXPECT_EQ(HandlesCreated(), 1);  // the run's own echo client, no worker
      EXPECT_FALSE(s.run.LastSummary().Resolved);
      EXPECT_FALSE(s.run.LastSummary().Failed);
      silent.Release();
      // The given-up look-up ends before its name service goes.
      ASSERT_TRUE(Eventually([] { return trace::DestinationLookUp::StillRunning() == 0; }));
    }
    ResetHelper();
  }
}
