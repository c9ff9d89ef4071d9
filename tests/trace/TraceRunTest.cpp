// The report of a trace run: header lines, one hop line and one point per
// series per reported hop, where the report stops, the hop lines' exact form
// and the mark texts above the maximum bars.
#include <gtest/gtest.h>

#include <set>

#include "tests/trace/RunFixture.h"

using namespace runtest;

namespace {

TEST_F(RunTest, ReportEndsAtTheHopThatAnsweredFromTheDestination) {
  struct Case {
    int hops;
    int destinationHop;
  };
  for (const Case c : {Case{5, 3}, Case{4, 1}, Case{1, 1}, Case{6, 6}}) {
    SCOPED_TRACE("hops " + std::to_string(c.hops) + ", destination at " + std::to_string(c.destinationHop));
    ResetHelper();
    ScriptRoute(c.destinationHop, c.hops);
    Session s;
    s.view.hops = c.hops;
    s.AwaitAllWorkersAtFirstWait(c.hops);
    // How many lines the list showed each time the window was served.
    std::set<std::size_t> servedAt;
    s.view.onEveryPump = [&s, &servedAt] { servedAt.insert(s.view.lines.size()); };

    s.run.btnTraceClick();

    const int k = c.destinationHop;
    ASSERT_EQ(s.view.lines.size(), static_cast<std::size_t>(2 + k + 1));
    EXPECT_EQ(s.view.lines[0], "正在追踪路由到 " + kDestinationName + " [" + kDestination + "]");
    EXPECT_EQ(s.view.lines[1], "超过最大值 " + std::to_string(c.hops) + " 次转发");
    for (int hop = 1; hop < k; ++hop) EXPECT_TRUE(EndsWith(s.view.lines[1 + hop], " ms " + RouterAt(hop)));
    EXPECT_TRUE(EndsWith(s.view.lines[1 + k], " ms " + kDestination)) << s.view.lines[1 + k];
    EXPECT_EQ(s.view.lines.back(), kClosingLine);
    for (const auto& series : s.view.series) EXPECT_EQ(Labels(series), HopLabels(k));

    // Every worker was created, and after the run every one is gone.
    EXPECT_EQ(HandlesCreated(), c.hops + 1);
    EXPECT_EQ(fakeicmp::GetCounters().closed, c.hops + 1);
    EXPECT_EQ(s.view.reads["queries"], 1);  // once, when the run starts
    EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
    EXPECT_EQ(s.run.TraceEcho(), nullptr);
    EXPECT_FALSE(s.run.StopRequested);
    // The window was served while the workers were made and while each hop
    // was awaited, before its line (the list then held the lines before it).
    for (int hop = 1; hop <= k; ++hop)
      EXPECT_TRUE(servedAt.contains(static_cast<std::size_t>(1 + hop))) << "not served before hop " << hop;

    ASSERT_EQ(s.run.HopAddresses.size(), static_cast<std::size_t>(c.hops));
    EXPECT_EQ(s.run.Series5GetMarkText(k - 1), kDestination);
    if (k > 1) {
      EXPECT_EQ(s.run.Series5GetMarkText(0), RouterAt(1));
    }
    for (int index = k; index < c.hops; ++index) EXPECT_EQ(s.run.Series5GetMarkText(index), "");

    const trace::Summary& summary = s.run.LastSummary();
    EXPECT_EQ(s.run.Lines(), s.view.lines);
    EXPECT_TRUE(summary.Resolved);
    EXPECT_EQ(summary.HostName, kDestinationName);
    EXPECT_EQ(summary.HostIP, kDestination);
    EXPECT_TRUE(summary.ReachedDestination);
    EXPECT_TRUE(summary.Completed);
    EXPECT_FALSE(summary.Failed);
    EXPECT_EQ(summary.ErrorText, "");
    ASSERT_EQ(summary.Hops.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(summary.Hops.back().Hop, k);
    EXPECT_EQ(summary.Hops.back().HopIP, kDestination);
    EXPECT_EQ(summary.Hops.back().Sent, 1);
    EXPECT_EQ(summary.Hops.back().Received, 1);
  }
}

// Once the destination has answered at a hop, the workers beyond it are ended
// at once: only the requests they sent before that is known go past it, and
// the report is what it always was. Asked for every path, no worker is ended
// early (a hop may be answered by the destination on some flows only).
TEST_F(RunTest, WorkersBeyondTheDestinationEndOnceItAnswered) {
  constexpr int kHops = 10, kDestinationHop = 3, kQueries = 5;
  for (const bool allPaths : {false, true}) {
    SCOPED_TRACE(allPaths ? "every path" : "one flow");
    ResetHelper();
    ScriptRoute(kDestinationHop, kHops);
    Session s;
    s.view.hops = kHops;
    s.view.queries = kQueries;
    s.view.wait = 40;  // the workers beyond would send a request every 40 ms
    s.view.allPaths = allPaths;

    s.run.btnTraceClick();

    ASSERT_EQ(s.view.lines.size(), static_cast<std::size_t>(2 + kDestinationHop + 1));
    EXPECT_TRUE(EndsWith(s.view.lines[1 + kDestinationHop], " ms " + kDestination));
    const trace::Summary& summary = s.run.LastSummary();
    ASSERT_EQ(summary.Hops.size(), static_cast<std::size_t>(kDestinationHop));
    for (const trace::HopReport& hop : summary.Hops) EXPECT_EQ(hop.Sent, kQueries) << "hop " << hop.Hop;
    const int needed = kDestinationHop * kQueries;
    const int sent = fakeicmp::GetCounters().sent;
    if (allPaths) {
      EXPECT_EQ(sent, kHops * kQueries);
    } else {
      EXPECT_GE(sent, needed);
      EXPECT_LE(sent, needed + (kHops - kDestinationHop)) << "at most the first request of each hop beyond";
    }
  }
}

TEST_F(RunTest, DestinationThatNeverAnswersGetsEveryHop) {
  // Routers answer at every TTL; the destination's address never comes back.
  for (int ttl = 1; ttl <= 4; ++ttl) fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {Reply(RouterAt(ttl))});
  Session s;
  s.view.hops = 4;

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 2u + 4u + 1u);
  for (int hop = 1; hop <= 4; ++hop) EXPECT_TRUE(EndsWith(s.view.lines[1 + hop], RouterAt(hop)));
  EXPECT_EQ(s.view.lines.back(), kClosingLine);
  for (const auto& series : s.view.series) EXPECT_EQ(series.size(), 4u);
  EXPECT_FALSE(s.run.LastSummary().ReachedDestination);
  EXPECT_TRUE(s.run.LastSummary().Completed);
}

TEST_F(RunTest, SilenceIsNotTakenForADestinationAtAddressZero) {
  // A name that resolves to 0.0.0.0 (as blocked names often do) and hops that
  // never answer: each silent hop has address 0, and still is no destination.
  names_.AddForward("blocked.lab", "blocked.lab", "0.0.0.0");
  Session s;
  s.view.host = "blocked.lab";
  s.view.hops = 3;

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 2u + 3u + 1u);
  EXPECT_EQ(s.view.lines[0], "正在追踪路由到 blocked.lab [0.0.0.0]");
  EXPECT_EQ(s.view.lines.back(), kClosingLine);
  EXPECT_FALSE(s.run.LastSummary().ReachedDestination);
}

TEST_F(RunTest, FirstHeaderLineNamesTheDestination) {
  names_.AddForward("Mixed.Lab", "MiXeD.lab", "127.0.0.7");
  struct Case {
    std::string host, destination, header;
    bool resolve = false;
  };
  const Case cases[] = {
      {kDestinationName, kDestination, "正在追踪路由到 target.lab [127.0.0.9]"},
      // The official name as the name service spells it.
      {"mixed.lab", "127.0.0.7", "正在追踪路由到 MiXeD.lab [127.0.0.7]"},
      // A dotted text with a name, and one without: its name is its text,
      // whether or not the hops' names are asked.
      {kDestination, kDestination, "正在追踪路由到 target.lab [127.0.0.9]"},
      {"127.0.0.8", "127.0.0.8", "正在追踪路由到 127.0.0.8"},
      {kDestination, kDestination, "正在追踪路由到 target.lab [127.0.0.9]", true},
      {"127.0.0.8", "127.0.0.8", "正在追踪路由到 127.0.0.8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ResetHelper();
    fakeicmp::SetScript(1, {Reply(c.destination)});
    Session s;
    s.view.host = c.host;
    s.view.hops = 2;
    s.view.resolve = c.resolve;

    s.run.btnTraceClick();

    ASSERT_EQ(s.view.lines.size(), 4u);
    EXPECT_EQ(s.view.lines[0], c.header);
    EXPECT_EQ(s.view.lines[1], "超过最大值 2 次转发");
    EXPECT_EQ(s.view.lines[3], kClosingLine);
  }
}

// The trace asks the name service for the destination once; every worker is
// handed its address and asks nothing, whatever the number of hops.
TEST_F(RunTest, DestinationIsLookedUpOnceWhateverTheHops) {
  struct Case {
    std::string host;
    int forward, reverse;
  };
  // A dotted text is looked up by its reverse name, a name forward.
  for (const Case& c : {Case{kDestination, 0, 1}, Case{kDestinationName, 1, 0}}) {
    for (int hops : {1, 8, 255}) {
      SCOPED_TRACE(c.host + ", " + std::to_string(hops) + " hops");
      ResetHelper();
      names_.ResetCounts();
      Session s;
      s.view.host = c.host;
      s.view.hops = hops;

      s.run.btnTraceClick();

      EXPECT_EQ(s.view.lines.back(), kClosingLine);
      EXPECT_EQ(s.view.lines.size(), 2u + static_cast<std::size_t>(hops) + 1u);
      EXPECT_EQ(names_.ForwardCalls(), c.forward);
      EXPECT_EQ(names_.ReverseCalls(), c.reverse);
    }
  }
}

TEST_F(RunTest, HopWithoutAnswersGetsTheShortLineWithItsMessage) {
  fakeicmp::SetScript(1, {Reply(RouterAt(1), 3)});
  fakeicmp::SetScript(2, {Silence(11010)});
  fakeicmp::SetScript(3, {Reply(kDestination, 4)});
  Session s;
  s.view.hops = 3;
  s.view.queries = 2;

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 6u);
  EXPECT_EQ(s.view.lines[3], "  2 最小=   0 ms 最大=   0 ms 平均=   0 ms " + TEnhICMP::EchoStatusText(11010));
  for (const auto& series : s.view.series) {
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[1].value, 0.0);
  }
  EXPECT_EQ(s.run.Series5GetMarkText(0), RouterAt(1));
  EXPECT_EQ(s.run.Series5GetMarkText(1), "");
  EXPECT_EQ(s.run.Series5GetMarkText(2), kDestination);

  const trace::HopReport& silent = s.run.LastSummary().Hops.at(1);
  EXPECT_EQ(silent.Sent, 2);
  EXPECT_EQ(silent.Lost, 2);
  EXPECT_EQ(silent.Received, 0);
  EXPECT_EQ(silent.HopMessage, TEnhICMP::EchoStatusText(11010));
}

TEST_F(RunTest, HopWhoseWorkerCouldNotProbeShowsWhy) {
  // The run's own echo client exists; the workers' cannot get a handle, and
  // the helper says it has no resources: the line says so as a hop without
  // answers shows its status text, and so does the hop's report. The list
  // closes as a trace does, but the run's summary says it failed, and why.
  Session s;
  s.view.hops = 2;
  s.view.onPump[PumpBeforeWorker(1)] = [] { fakeicmp::FailCreate(true); };

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 5u);
  EXPECT_EQ(s.view.lines[2], "  1 最小=   0 ms 最大=   0 ms 平均=   0 ms Unable to get ping handle (没有资源)");
  EXPECT_EQ(s.view.lines[3], "  2 最小=   0 ms 最大=   0 ms 平均=   0 ms Unable to get ping handle (没有资源)");
  EXPECT_EQ(s.view.lines[4], kClosingLine);
  const trace::Summary& summary = s.run.LastSummary();
  EXPECT_TRUE(summary.Failed);
  EXPECT_FALSE(summary.Completed);
  EXPECT_EQ(summary.ErrorText, "Unable to get ping handle (没有资源)");
  ASSERT_EQ(summary.Hops.size(), 2u);
  for (const auto& hop : summary.Hops) {
    EXPECT_TRUE(hop.Failed);
    EXPECT_EQ(hop.Sent, 0);
    EXPECT_EQ(hop.HopMessage, "Unable to get ping handle (没有资源)");
  }
}

// A hop whose requests failed or went unanswered was probed: no failure.
TEST_F(RunTest, HopsThatWereProbedAreNoFailure) {
  fakeicmp::SetScript(1, {Silence()});
  fakeicmp::SetScript(2, {Silence(11003)});
  fakeicmp::SetScript(3, {Reply(kDestination)});
  Session s;
  s.view.hops = 3;

  s.run.btnTraceClick();

  ASSERT_EQ(s.run.LastSummary().Hops.size(), 3u);
  EXPECT_EQ(s.run.LastSummary().Hops[0].HopMessage, "请求超时");
  EXPECT_EQ(s.run.LastSummary().Hops[1].HopMessage, "目标主机不可达");
  for (const auto& hop : s.run.LastSummary().Hops) EXPECT_FALSE(hop.Failed);
}

TEST_F(RunTest, HopNameIsShownWhenItHasMoreThanBlanksAndControls) {
  struct Case {
    std::string name;  // empty: no name is found
    std::string end;   // of the hop line
  };
  const Case cases[] = {
      {"hop-a.lab", "127.0.1.1 (hop-a.lab)"},
      {"   ", "127.0.1.2"},
      {" \t\x01\x1f ", "127.0.1.3"},
      // The name is shown as stored, blanks and all.
      {" x\t", "127.0.1.4 ( x\t)"},
      {"\xe8\xb7\xaf", "127.0.1.5 (\xe8\xb7\xaf)"},
      {"", "127.0.1.6"},
      // What would act on a screen is not shown: escape sequences, line
      // breaks, direction overrides, invalid UTF-8.
      {"\x1b[2Jgw\xe2\x80\xae.lab\r\n", "127.0.1.7 (gw.lab)"},
      {"\x1b]0;title\x07\xff\x1b[31mred\x9b", "127.0.1.8 (red)"},
  };
  const int hops = static_cast<int>(std::size(cases));
  for (int ttl = 1; ttl <= hops; ++ttl) {
    fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {Reply(RouterAt(ttl), 2)});
    const std::string& name = cases[ttl - 1].name;
    if (!name.empty()) names_.AddReverse(RouterAt(ttl), name);
  }
  Session s;
  s.view.hops = hops;
  s.view.resolve = true;

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), static_cast<std::size_t>(2 + hops + 1));
  for (int ttl = 1; ttl <= hops; ++ttl) {
    const std::string& line = s.view.lines[1 + ttl];
    EXPECT_TRUE(EndsWith(line, " ms " + cases[ttl - 1].end)) << line;
    EXPECT_EQ(s.run.LastSummary().Hops.at(ttl - 1).HopName, cases[ttl - 1].name);
  }
}

TEST_F(RunTest, NumbersAreFilledWithBlanksNeverWithZeros) {
  struct Case {
    int ttl;
    std::vector<std::uint32_t> times;  // of the four requests
    std::string line;
  };
  const Case cases[] = {
      {1, {0, 0, 0, 0}, "  1 最小=   0 ms 最大=   0 ms 平均=   0 ms 127.0.1.1"},
      {7, {12, 130, 19, 20}, "  7 最小=  12 ms 最大= 130 ms 平均=  45 ms 127.0.1.7"},
      {42, {1234, 12345, 1234, 12345}, " 42 最小=1234 ms 最大=12345 ms 平均=6789 ms 127.0.1.42"},
      // Unsigned counts of milliseconds: past 2^31 they still read as counts.
      {99, {3000000000u, 0, 0, 0}, " 99 最小=   0 ms 最大=3000000000 ms 平均=750000000 ms 127.0.1.99"},
      {100, {4294967295u, 4294967295u, 4294967295u, 4294967295u},
       "100 最小=4294967295 ms 最大=4294967295 ms 平均=1073741823 ms 127.0.1.100"},
  };
  for (const Case& c : cases) {
    std::vector<fakeicmp::Outcome> outcomes;
    for (std::uint32_t time : c.times) outcomes.push_back(Reply(RouterAt(c.ttl), time));
    fakeicmp::SetScript(static_cast<std::uint8_t>(c.ttl), outcomes);
  }
  Session s;
  s.view.hops = 100;
  s.view.queries = 4;

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 2u + 100u + 1u);
  for (const Case& c : cases) EXPECT_EQ(s.view.lines[1 + c.ttl], c.line);
  // Hops without an answer in between, for the hop number's field.
  EXPECT_EQ(s.view.lines[1 + 10].substr(0, 4), " 10 ");
  // The chart takes the same counts, labelled without any fill.
  const auto& maximum = s.view.series[1];
  ASSERT_EQ(maximum.size(), 100u);
  EXPECT_EQ(maximum[98].value, 3000000000.0);
  EXPECT_EQ(maximum[98].label, "99");
  EXPECT_EQ(s.view.series[0][6].value, 12.0);
  EXPECT_EQ(s.view.series[2][6].value, 45.0);
  EXPECT_EQ(s.view.series[0][6].label, "7");
  EXPECT_EQ(Labels(maximum), HopLabels(100));
}

TEST_F(RunTest, SeriesAreClearedInOrderAndFilledMinimumMaximumAverage) {
  ScriptRoute(2, 2);
  Session s;
  s.view.hops = 2;

  s.run.btnTraceClick();

  std::vector<std::string> chart;
  for (const std::string& event : s.view.events)
    if (event.rfind("clear ", 0) == 0 || event.rfind("point ", 0) == 0) chart.push_back(event);
  const std::vector<std::string> expected = {"clear log", "clear 0", "clear 1", "clear 2", "point 0 1",
                                             "point 1 1", "point 2 1", "point 0 2", "point 1 2", "point 2 2"};
  EXPECT_EQ(chart, expected);
  EXPECT_EQ(s.view.series[0][0].value, 10.0);
}

TEST_F(RunTest, SecondRunLeavesNoMarkTextOfTheFirst) {
  Session s;
  for (int ttl = 1; ttl <= 3; ++ttl) fakeicmp::SetScript(static_cast<std::uint8_t>(ttl), {Reply(RouterAt(ttl))});
  s.view.hops = 3;
  s.run.btnTraceClick();
  ASSERT_EQ(s.run.Series5GetMarkText(1), RouterAt(2));

  ResetHelper();
  fakeicmp::SetScript(1, {Reply(RouterAt(1))});
  fakeicmp::SetScript(2, {Silence()});
  s.view.hops = 2;
  s.run.btnTraceClick();

  ASSERT_EQ(s.run.HopAddresses.size(), 2u);
  EXPECT_EQ(s.run.Series5GetMarkText(0), RouterAt(1));
  EXPECT_EQ(s.run.Series5GetMarkText(1), "");
  // The chart never asks beyond its points; if it did, it would get nothing.
  EXPECT_EQ(s.run.Series5GetMarkText(2), "");
  EXPECT_EQ(s.run.Series5GetMarkText(-1), "");
  EXPECT_EQ(s.view.series[1].size(), 2u);
  // The list starts afresh too.
  EXPECT_EQ(s.view.lines.size(), 2u + 2u + 1u);
}

TEST_F(RunTest, WaitForAHopSleepsUntilTheWorkerIsDone) {
  // Hop 1 answers only once the run has waited for it, and then after 200 ms:
  // a wait that spins would pump thousands of times meanwhile.
  fakeicmp::Outcome slow = Reply(kDestination, 200);
  slow.hold = true;
  slow.delayMs = 200;
  fakeicmp::SetScript(1, {slow});
  Session s;
  s.view.hops = 3;
  // (Not the wait for the destination's look-up, which comes first.)
  s.view.onWait = [&s] {
    if (s.view.lines.size() >= 2) fakeicmp::ReleaseHeld();
  };
  // A wait that only pumps would never let hop 1 go; so that it fails rather
  // than hangs, a pump beyond those of the run lets it go too.
  constexpr int kFewPumps = 20;
  s.view.onEveryPump = [&s] {
    if (s.view.pumps > kFewPumps) fakeicmp::ReleaseHeld();
  };

  s.run.btnTraceClick();

  ASSERT_EQ(s.view.lines.size(), 4u);
  // A few pumps, not the thousands a spinning wait makes in 200 ms...
  EXPECT_LE(s.view.pumps, kFewPumps);
  // ...and a blocking wait per wake at most: the destination's look-up and
  // each of the three workers wake the view once.
  EXPECT_GE(s.view.waits, 2);
  EXPECT_LE(s.view.waits, 1 + 3);
}

}  // namespace

TEST_F(RunTest, EveryHopOfATraceTravelsOnOneFlowAndTheNextTraceOnAnother) {
  std::vector<std::uint32_t> flowOfTrace;
  for (int trace = 0; trace < 2; ++trace) {
    fakeicmp::Reset();
    ScriptRoute(3, 3);
    Session s;
    s.view.hops = 3;
    s.view.queries = 2;
    s.run.btnTraceClick();
    const std::vector<std::uint32_t> first = fakeicmp::FlowsSent(1);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first.front(), 0u);
    for (std::uint8_t ttl = 1; ttl <= 3; ++ttl)
      EXPECT_EQ(fakeicmp::FlowsSent(ttl), std::vector<std::uint32_t>(2, first.front())) << "TTL " << int(ttl);
    flowOfTrace.push_back(first.front());
  }
  EXPECT_NE(flowOfTrace[0], flowOfTrace[1]);
}
