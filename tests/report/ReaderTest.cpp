// JSON reports read back: a document written from a run's summary reads back
// into the same settings, start and summary, and its lines, rebuilt, are the
// lines the run showed. Files that are not such reports are refused with the
// reason.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "owners/AsRecord.h"
#include "report/DocumentMembers.h"
#include "report/ReportReader.h"
#include "tests/report/DocumentEdits.h"
#include "trace/RunText.h"

namespace {

using namespace reporttest;

using Hop = trace::HopReport;

// Lost is worked out as sent minus received, so received must not exceed sent, or the 16-bit cast
// wraps. 3 sent and 2 received give 1 lost. Owner, responders and port answer stay at their
// defaults; a case that needs them sets them on the returned hop.
Hop Answered(int number, std::uint16_t sent, std::uint16_t received, std::uint32_t min, std::uint32_t max,
             std::uint32_t avg, std::string ip, std::string name = "") {
  Hop hop;
  hop.Hop = number;
  hop.Sent = sent;
  hop.Received = received;
  hop.Lost = static_cast<std::uint16_t>(sent - received);
  hop.MinTime = min;
  hop.MaxTime = max;
  hop.AvgTime = avg;
  hop.HopIP = std::move(ip);
  hop.HopName = std::move(name);
  return hop;
}

// Puts the whole of sent down as lost and leaves address and times at their defaults. With sent 0,
// as for the hop whose ICMP handle could not be created, there is a message but nothing lost.
Hop Silent(int number, std::uint16_t sent, std::string message) {
  Hop hop;
  hop.Hop = number;
  hop.Sent = sent;
  hop.Lost = sent;
  hop.HopMessage = std::move(message);
  return hop;
}

// With the defaults only the kind is set, as the Private and Unknown owners in Cases need; a Found
// one gives its AS numbers, name and prefix as well.
asinfo::AsAnswer Owner(asinfo::AsAnswer::Kind kind, std::vector<std::uint32_t> asns = {}, std::string name = "",
                       std::string prefix = "") {
  asinfo::AsAnswer owner;
  owner.kind = kind;
  owner.asns = std::move(asns);
  owner.name = std::move(name);
  owner.prefix = std::move(prefix);
  return owner;
}

// A run as the core would tell it: what it resolved, its hops, how it ended.
struct RunCase {
  const char* name;
  report::RunDescription run;
  // When false, Played tells no Resolved line and leaves the names out of the summary, so such a
  // case keeps hostName and hostIP empty.
  bool resolved;
  std::string hostName, hostIP;
  // In the order the run tells them: Played hands them to the transcript one by one, and the
  // reader refuses hop numbers out of order.
  std::vector<Hop> hops;
  // The outcome decides Completed; the cause decides whether the run counts as failed with a
  // message.
  trace::RunEnd end;
};

// Fixes three queries and no wait, which is why the hops in Cases have at most 3 requests sent.
report::RunDescription Asked(std::string host, int hops, bool cancelled = false, std::string asZone = "") {
  report::RunDescription run = RunTo(std::move(host), hops, 3, 0, cancelled);
  run.asZone = std::move(asZone);
  return run;
}

// Takes the run by value and returns the changed copy, so that it nests with Asked and AllPaths
// inside a table row.
report::RunDescription Probed(report::RunDescription run, ProbeProtocol protocol, std::uint16_t port) {
  run.probe = {protocol, port};
  return run;
}

Hop PortAnswered(Hop hop, Hop::Port port) {
  hop.PortAnswer = port;
  return hop;
}

report::RunDescription AllPaths(report::RunDescription run) {
  run.flows = trace::Flows::All;
  return run;
}

// The summary and the lines the run made, as the front ends keep them.
report::Summary Played(const RunCase& c) {
  // The callback does nothing with a line as it is told; the finished list is taken from Lines()
  // at the end.
  trace::Transcript transcript([](const std::string&) {});
  trace::Summary summary;
  // The summary is filled by hand next to the transcript, from the same case, so the two must be
  // kept in step: what one is told about a hop or the end, the other must hold too.
  summary.Resolved = c.resolved;
  if (c.resolved) {
    summary.HostName = c.hostName;
    summary.HostIP = c.hostIP;
  }
  // These come before the hops because the transcript keeps its lines in the order of the calls. A
  // run without an echo client tells neither: it was not resolved, and its cause is not
  // NotResolved.
  if (c.end.cause == trace::RunEnd::Cause::NotResolved) transcript.NotResolved(c.run.host);
  if (c.resolved) transcript.Resolved({c.run.host, c.hostName, c.hostIP, c.run.hops, c.run.probe});
  for (const Hop& hop : c.hops) {
    transcript.HopDone(hop);
    summary.Hops.push_back(hop);
    if (hop.Received > 0 && hop.HopIP == c.hostIP) summary.ReachedDestination = true;
  }
  transcript.Ended(c.end);
  summary.Completed = c.end.outcome == trace::Outcome::Completed;
  // A name without an address also ends with Outcome::Failed, but it sets neither Failed nor
  // ErrorText here; its own NotResolved line tells it.
  if (c.end.cause == trace::RunEnd::Cause::NoEchoClient || c.end.cause == trace::RunEnd::Cause::Error) {
    summary.Failed = true;
    summary.ErrorText = c.end.message;
  }
  return report::Of(summary, transcript.Lines());
}

// Other tests take cases by their index: 0 for a plain run, 2 for owners, 5 for two routers at one
// hop. Their edits rely on what those cases hold, so a new case belongs at the end.
std::vector<RunCase> Cases() {
  using Cause = trace::RunEnd::Cause;
  using trace::Outcome;
  // These three hops cover an owner with a full record, with two AS numbers at once, and the two
  // kinds that carry no record.
  Hop owned = Answered(1, 3, 3, 1, 3, 2, "10.9.0.1", "gw1.lab");
  owned.As = Owner(asinfo::AsAnswer::Kind::Found, {64500, 64501}, "LAB-NET", "10.9.0.0/24");
  Hop privateOwner = Answered(2, 3, 1, 4, 4, 4, "192.168.1.1");
  privateOwner.As = Owner(asinfo::AsAnswer::Kind::Private);
  Hop unknownOwner = Answered(3, 3, 3, 5, 9, 7, "10.9.0.5", "dest.lab");
  unknownOwner.As = Owner(asinfo::AsAnswer::Kind::Unknown);
  Hop twoRouters = Answered(2, 3, 3, 2, 8, 5, "10.9.1.2");
  // The list agrees with its hop: 2 and 1 answers make the hop's 3, and the times lie within its 2
  // to 8 ms. The refusal tests start from this hop and upset one of these figures at a time.
  twoRouters.Responders = {{"10.9.1.2", "a.lab", 2, 2, 3, 2, std::nullopt}, {"10.9.2.2", "", 1, 8, 8, 8, std::nullopt}};
  return {
      {"IPv4, every hop answered",
       Asked("dest.lab", 30),
       true,
       "dest.lab",
       "10.9.0.5",
       {Answered(1, 3, 3, 1, 3, 2, "10.9.0.1", "gw1.lab"), Answered(2, 3, 2, 0, 12, 6, "10.9.0.2"),
        Answered(3, 3, 3, 4000000000u, 4000000000u, 4000000000u, "10.9.0.5", "dest.lab")},
       {Outcome::Completed, Cause::None, {}}},
      {"IPv6 literal",
       Asked("fd00:9::5", 5),
       true,
       "fd00:9::5",
       "fd00:9::5",
       {Answered(1, 3, 3, 1, 1, 1, "fd00:9::1"), Answered(2, 3, 3, 2, 2, 2, "fd00:9::5")},
       {Outcome::Completed, Cause::None, {}}},
      {"who runs each hop",
       Asked("dest.lab", 30, false, "as.lab.test"),
       true,
       "dest.lab",
       "10.9.0.5",
       {owned, privateOwner, unknownOwner},
       {Outcome::Completed, Cause::None, {}}},
      {"hops without answers to the last hop",
       Asked("10.9.9.9", 3),
       true,
       "10.9.9.9",
       "10.9.9.9",
       {Silent(1, 3, "请求超时"), Silent(2, 3, "目标网络不可达"), Silent(3, 0, "无法创建 ICMP 句柄")},
       {Outcome::Completed, Cause::None, {}}},
      {"cancelled at the second hop",
       Asked("dest.lab", 30, true),
       true,
       "dest.lab",
       "10.9.0.5",
       {Answered(1, 3, 3, 1, 3, 2, "10.9.0.1"), Silent(2, 1, "请求超时")},
       {Outcome::Cancelled, Cause::None, {}}},
      {"two routers answering one hop, every path probed",
       AllPaths(Asked("dest.lab", 30)),
       true,
       "dest.lab",
       "10.9.0.5",
       {Answered(1, 3, 3, 1, 3, 2, "10.9.0.1"), twoRouters},
       {Outcome::Cancelled, Cause::None, {}}},
      {"TCP probes to an open port",
       Probed(Asked("dest.lab", 30), ProbeProtocol::Tcp, 443),
       true,
       "dest.lab",
       "10.9.0.5",
       {Answered(1, 3, 3, 1, 3, 2, "10.9.0.1"), PortAnswered(Answered(2, 3, 3, 4, 4, 4, "10.9.0.5"), Hop::Port::Open)},
       {Outcome::Completed, Cause::None, {}}},
      {"TCP probes to a closed port over IPv6",
       Probed(Asked("fd00:9::5", 5), ProbeProtocol::Tcp, 81),
       true,
       "fd00:9::5",
       "fd00:9::5",
       {PortAnswered(Answered(1, 3, 3, 1, 1, 1, "fd00:9::5"), Hop::Port::Closed)},
       {Outcome::Completed, Cause::None, {}}},
      {"UDP probes on every path",
       AllPaths(Probed(Asked("dest.lab", 30), ProbeProtocol::Udp, 33434)),
       true,
       "dest.lab",
       "10.9.0.5",
       {Silent(1, 3, "请求超时"), Answered(2, 3, 3, 2, 2, 2, "10.9.0.5")},
       {Outcome::Completed, Cause::None, {}}},
      {"the name has no address", Asked("nowhere.lab", 30), false, "", "", {}, {Outcome::Failed, Cause::NotResolved, {}}},
      {"no echo client",
       Asked("dest.lab", 30),
       false,
       "",
       "",
       {},
       {Outcome::Failed, Cause::NoEchoClient, "无法加载 ICMP 模块"}},
      {"a failure during the run",
       Asked("dest.lab", 30),
       true,
       "dest.lab",
       "10.9.0.5",
       {Answered(1, 3, 3, 1, 3, 2, "10.9.0.1")},
       {Outcome::Failed, Cause::Error, "内存不足"}},
  };
}

// Writes each case as JSON, reads the text straight back and compares the two sides. Writing what
// was read a second time catches a member that the single comparisons do not name.
TEST(ReportReader, AWrittenReportReadsBackAsTheRunShowedIt) {
  for (const RunCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const report::Summary played = Played(c);
    const report::ReadResult read = report::ReadJsonReport(report::JsonReport(c.run, played));
    // Must be an ASSERT, since the next line dereferences the result; the reader's own message
    // says why it failed.
    ASSERT_TRUE(read.report) << read.error;
    const report::OpenedReport& opened = *read.report;
    EXPECT_EQ(opened.summary.Lines, played.Lines);
    EXPECT_EQ(opened.run.host, c.run.host);
    EXPECT_EQ(opened.run.hops, c.run.hops);
    EXPECT_EQ(opened.run.queries, c.run.queries);
    EXPECT_EQ(opened.run.timeout, c.run.timeout);
    EXPECT_EQ(opened.run.wait, c.run.wait);
    EXPECT_EQ(opened.run.resolve, c.run.resolve);
    EXPECT_EQ(opened.run.asZone, c.run.asZone);
    EXPECT_EQ(opened.run.start, c.run.start);
    EXPECT_EQ(opened.run.cancelled, c.run.cancelled);
    EXPECT_EQ(opened.run.flows, c.run.flows);
    EXPECT_EQ(opened.run.probe, c.run.probe);
    EXPECT_EQ(opened.summary.Completed, played.Completed);
    EXPECT_EQ(opened.summary.ReachedDestination, played.ReachedDestination);
    // The loop below indexes both lists by the same number, so their sizes have to match before it
    // runs.
    ASSERT_EQ(opened.summary.Hops.size(), played.Hops.size());
    for (std::size_t i = 0; i < played.Hops.size(); ++i) {
      const Hop& a = opened.summary.Hops[i];
      const Hop& b = played.Hops[i];
      EXPECT_EQ(a.Sent, b.Sent);
      EXPECT_EQ(a.Received, b.Received);
      // The first case has a time of 4000000000 ms, which fits an unsigned 32-bit number but not a
      // signed one, so a reader that took times as signed would fail here.
      EXPECT_EQ(a.MaxTime, b.MaxTime);
      // The tooltip's facts come out the same as well.
      EXPECT_EQ(trace::FactsOf(a).owner, trace::FactsOf(b).owner);
      EXPECT_EQ(trace::FactsOf(a).answers, trace::FactsOf(b).answers);
    }
    // And it writes again as it was.
    EXPECT_EQ(report::JsonReport(opened.run, opened.summary), report::JsonReport(c.run, played));
  }
}

// A document with a list of the routers that answered each hop reads them;
// one without reads as having none.
TEST(ReportReader, RespondersAreReadWhenTheyAreThere) {
  auto document = report::JsonDocument(Asked("dest.lab", 30), Played(Cases()[0]));
  // Erasing a key that is not there does nothing, so this holds for hops with and without the
  // list.
  for (auto& hop : document["hops"]) hop.erase("responders");
  ASSERT_TRUE(report::ReadJsonReport(document.dump()).report);
  EXPECT_TRUE(report::ReadJsonReport(document.dump()).report->summary.Hops[0].Responders.empty());
  // The second hop had 2 answers between 0 and 12 ms, so one responder with 1 answer at 5 ms fits
  // it. The other gives its address alone, and its missing count must read as 0.
  document["hops"][1]["responders"] = {{{"address", "10.9.0.2"}, {"name", "r.lab"}, {"received", 1}, {"min", 5},
                                        {"max", 5}, {"avg", 5}},
                                       {{"address", "10.9.3.2"}}};
  const report::ReadResult read = report::ReadJsonReport(document.dump());
  ASSERT_TRUE(read.report) << read.error;
  const std::vector<trace::Responder>& responders = read.report->summary.Hops[1].Responders;
  // Stops the test before the elements are indexed if the list came back shorter.
  ASSERT_EQ(responders.size(), 2u);
  EXPECT_EQ(responders[0].name, "r.lab");
  EXPECT_EQ(responders[0].maxTime, 5u);
  EXPECT_EQ(responders[1].address, "10.9.3.2");
  EXPECT_EQ(responders[1].received, 0u);
}

TEST(ReportReader, WhatIsNotAReportOfThisVersionIsRefusedWithTheReason) {
  const std::string good = report::JsonReport(Asked("dest.lab", 30), Played(Cases()[0]));
  // The undamaged report must be read first; otherwise the refusals below could come from the base
  // document and not from their edits.
  ASSERT_TRUE(report::ReadJsonReport(good).report);
  // Each call parses the good text anew, so one case's edit never shows up in the next.
  const DocumentEdits edited(good);
  // The reasons fall into groups: text that is not JSON, JSON that is not such a report, a version
  // too new, and a report that is damaged. Version 2 is newer, while 0 and the text "1" count as
  // damage. The numbers lie just past what is allowed: 4 answers to 3 requests, 256 hops, port
  // 65536.
  const Refusal cases[] = {
      {"empty file", "", "文件已损坏或不是 JSON"},
      {"cut short", good.substr(0, good.size() / 2), "文件已损坏或不是 JSON"},
      {"text", "正在追踪路由到 dest.lab [10.9.0.5]\n", "文件已损坏或不是 JSON"},
      {"an array", "[1, 2]", "这不是 Halvoro 的报告"},
      {"another program's JSON", R"({"name": "x", "version": 1})", "这不是 Halvoro 的报告"},
      {"a report without its format", edited([](auto& d) { d.erase("format"); }), "这不是 Halvoro 的报告"},
      {"another format", edited([](auto& d) { d["format"] = "traceroute"; }), "这不是 Halvoro 的报告"},
      {"a newer version", edited([](auto& d) { d["version"] = 2; }), "报告的格式版本 2 比本程序能读的版本 1 新"},
      {"a version that is text", edited([](auto& d) { d["version"] = "1"; }), "报告已损坏"},
      {"version 0", edited([](auto& d) { d["version"] = 0; }), "报告已损坏"},
      {"no hops", edited([](auto& d) { d.erase("hops"); }), "报告已损坏 (缺少 \"hops\")"},
      {"a hop that is a number", edited([](auto& d) { d["hops"][0] = 7; }), "报告已损坏"},
      {"a time that is text", edited([](auto& d) { d["hops"][0]["max"] = "3"; }), "报告已损坏 (\"max\" 不是整数)"},
      {"a negative time", edited([](auto& d) { d["hops"][0]["min"] = -1; }), "报告已损坏 (\"min\" 超出范围)"},
      {"more answers than requests", edited([](auto& d) { d["hops"][0]["received"] = 4; }), "报告已损坏"},
      {"hops out of order", edited([](auto& d) { d["hops"][1]["hop"] = 5; }), "报告已损坏 (\"hop\" 不按顺序)"},
      {"hop count beyond the limit", edited([](auto& d) { d["settings"]["hops"] = 256; }), "报告已损坏"},
      {"a start that is no time", edited([](auto& d) { d["start"] = "yesterday"; }), "报告已损坏 (\"start\" 不是时间)"},
      {"flows of another kind", edited([](auto& d) { d["settings"]["flows"] = "some"; }), "报告已损坏 (\"flows\" 无效)"},
      {"a probe of another kind", edited([](auto& d) { d["settings"]["protocol"] = "sctp"; }), "报告已损坏 (\"protocol\" 无效)"},
      {"a TCP probe without its port", edited([](auto& d) { d["settings"]["protocol"] = "tcp"; }), "报告已损坏 (缺少 \"port\")"},
      {"a port beyond the limit", edited([](auto& d) { d["settings"]["protocol"] = "udp"; d["settings"]["port"] = 65536; }), "报告已损坏 (\"port\" 超出范围)"},
      {"a port answer of another kind", edited([](auto& d) { d["hops"][0]["port"] = "ajar"; }), "报告已损坏 (\"port\" 无效)"},
      {"a flag that is a number", edited([](auto& d) { d["completed"] = 1; }), "报告已损坏"},
      {"settings that are a list", edited([](auto& d) { d["settings"] = nlohmann::json::array(); }), "报告已损坏"},
  };
  ExpectRefused(cases, Reason::Start);  // a case gives the start of the message
}

// Every text and list of a one-shot document is bounded as a run makes it,
// and its counts and times agree: responders no more than the answers, each
// no more than the hop's, answers and losses no more than the requests.
TEST(ReportReader, ATextOrListBeyondWhatARunMakesOrCountsThatDisagreeAreRefused) {
  using namespace report::document;
  // Two base documents are needed: this run's second hop has two responders but its hops have no
  // owners, while the one below has an owner with AS numbers and a zone but no responders.
  const std::string good = report::JsonReport(Cases()[5].run, Played(Cases()[5]));
  ASSERT_TRUE(report::ReadJsonReport(good).report);
  const std::string owned = report::JsonReport(Cases()[2].run, Played(Cases()[2]));
  ASSERT_TRUE(report::ReadJsonReport(owned).report);
  const DocumentEdits edited(good), ownersEdited(owned);
  // A complete responder with no answers of its own. Adding it leaves the sum of answers as it
  // was, so a refusal can only be about the length of the list.
  const auto responder = [](const char* address) {
    return nlohmann::json{{"address", address}, {"name", ""}, {"received", 0}, {"min", 0}, {"max", 0}, {"avg", 0}};
  };
  // Long texts are one byte over their bound. The counts are just as close: two responders added
  // to two make 4 for 3 answers; a first responder raised to 3 makes 3 + 1 = 4 together; 1 lost
  // and 3 received make 4 for 3 requests.
  const Refusal cases[] = {
      {"a huge message", edited([](auto& d) { d["hops"][0]["message"] = std::string(kMaxMessageBytes + 1, 'x'); }),
       "报告已损坏 (\"message\" 过长)"},
      {"a huge name", edited([](auto& d) { d["hops"][0]["name"] = std::string(kMaxNameBytes + 1, 'a'); }),
       "报告已损坏 (\"name\" 过长)"},
      {"a huge address", edited([](auto& d) { d["hops"][0]["address"] = std::string(kMaxAddressBytes + 1, '1'); }),
       "报告已损坏 (\"address\" 过长)"},
      {"a huge name of the destination", edited([](auto& d) { d["name"] = std::string(kMaxNameBytes + 1, 'a'); }),
       "报告已损坏 (\"name\" 过长)"},
      {"a huge host", edited([](auto& d) { d["host"] = std::string(kMaxFreeTextBytes + 1, 'h'); }),
       "报告已损坏 (\"host\" 过长)"},
      {"a huge error", edited([](auto& d) { d["error"] = std::string(kMaxFreeTextBytes + 1, 'e'); }),
       "报告已损坏 (\"error\" 过长)"},
      {"a huge responder's name",
       edited([](auto& d) { d["hops"][1]["responders"][0]["name"] = std::string(kMaxNameBytes + 1, 'a'); }),
       "报告已损坏 (\"name\" 过长)"},
      {"more responders than a hop keeps", edited([&](auto& d) {
         // With 100 answers the list cannot be refused for having more responders than answers,
         // which leaves its own bound as the reason.
         d["hops"][1]["sent"] = d["hops"][1]["received"] = 100;
         d["hops"][1]["lost"] = 0;
         // 15 more on top of the two already there make 17, one over the 16 that the end of this
         // test shows to be read.
         for (int i = 0; i < 15; ++i) d["hops"][1]["responders"].push_back(responder("10.9.4.4"));
       }),
       "报告已损坏 (\"responders\" 过多)"},
      {"more responders than answers",
       edited([&](auto& d) { d["hops"][1]["responders"].push_back(responder("10.9.4.4")); d["hops"][1]["responders"].push_back(responder("10.9.5.5")); }),
       "报告已损坏 (\"responders\" 多于应答)"},
      {"a responder with more answers than its hop",
       edited([](auto& d) { d["hops"][1]["responders"][0]["received"] = 4; }), "报告已损坏 (\"received\" 超出范围)"},
      {"responders with more answers together than their hop",
       edited([](auto& d) { d["hops"][1]["responders"][0]["received"] = 3; }), "报告已损坏 (\"received\" 超出范围)"},
      {"a responder without an address", edited([](auto& d) { d["hops"][1]["responders"][1]["address"] = ""; }),
       "报告已损坏 (\"address\" 为空)"},
      {"a responder's min over its max", edited([](auto& d) { d["hops"][1]["responders"][0]["min"] = 9; }),
       "报告已损坏 (\"min\" 大于 \"max\")"},
      {"lost over sent", edited([](auto& d) { d["hops"][0]["lost"] = 4; }), "报告已损坏 (\"lost\" 超出范围)"},
      {"lost and received over sent", edited([](auto& d) { d["hops"][1]["lost"] = 1; }),
       "报告已损坏 (\"lost\" 超出范围)"},
      {"min over max", edited([](auto& d) { d["hops"][0]["min"] = 5; }), "报告已损坏 (\"min\" 大于 \"max\")"},
      {"more ASes than a record gives", ownersEdited([](auto& d) {
         // The same number is repeated because only the length of the list matters here.
         d["hops"][0]["asns"] = std::vector<std::uint32_t>(asinfo::kMaxOriginAses + 1, 64500);
       }),
       "报告已损坏 (\"asns\" 过多)"},
      {"a huge AS name",
       ownersEdited([](auto& d) { d["hops"][0]["as_name"] = std::string(asinfo::kMaxRecordBytes + 1, 'A'); }),
       "报告已损坏 (\"as_name\" 过长)"},
      {"a huge zone", ownersEdited([](auto& d) { d["settings"]["as_zone"] = std::string(kMaxNameBytes + 1, 'z'); }),
       "报告已损坏 (\"as_zone\" 过长)"},
  };
  // The whole message is compared, so a document refused for another member than the edited one
  // fails the case.
  ExpectRefused(cases, Reason::Whole);
  // A hop with every responder it keeps, each answering once, is read.
  const report::ReadResult full = report::ReadJsonReport(edited([&](auto& d) {
    // A reference, so that the changes below reach the document itself and not a copy.
    auto& hop = d["hops"][1];
    // 16 answers for 16 responders with one each: the list is at its longest and the sum of its
    // answers exactly meets the hop's, so both limits are tried from the allowed side.
    hop["sent"] = hop["received"] = 16;
    hop["lost"] = 0;
    // Drops the two responders of the case; with them the list would be 18 long.
    hop["responders"] = nlohmann::json::array();
    for (int i = 0; i < 16; ++i) {
      nlohmann::json one = responder("10.9.4.4");
      one["address"] = "10.9.4." + std::to_string(i);
      one["received"] = 1;
      hop["responders"].push_back(one);
    }
  }));
  ASSERT_TRUE(full.report) << full.error;
  EXPECT_EQ(full.report->summary.Hops[1].Responders.size(), 16u);
}

// What is larger than any report is refused by its size before it is parsed,
// and what holds more values or deeper nesting than any report the moment it
// does: neither costs the memory of a document that large.
TEST(ReportReader, WhatIsLargerThanAReportIsRefusedAsSuch) {
  const std::string good = report::JsonReport(Cases()[0].run, Played(Cases()[0]));
  // Format and version are right, so a refusal of what follows comes from the value of "hops" and
  // not from these two. The text is left open; each user closes it.
  const std::string head = R"({"format": "halvoro-trace", "version": 1, "hops": )";
  std::string empties = head + "[";
  // Writes kMaxJsonValues empty objects, each with its comma, and the line after adds one more
  // without. The text stays well-formed JSON and is over the limit by its objects alone.
  for (std::size_t i = 0; i < report::kMaxJsonValues; ++i) empties += "{},";
  empties += "{}]}";
  // Both edges are crossed with JSON that is otherwise sound. The padded report swaps its closing
  // "}\n" for spaces and the same ending, so it is larger by exactly kMaxJsonReportBytes. The
  // nested one puts kMaxJsonDepth arrays inside the outer object, one level too many.
  const Refusal cases[] = {
      {"a report padded beyond the largest",
       good.substr(0, good.size() - 2) + std::string(report::kMaxJsonReportBytes, ' ') + "}\n",
       "文件过大 (报告至多 32 MB)"},
      {"zeros beyond the largest", std::string(report::kMaxJsonReportBytes + 1, '\0'), "文件过大 (报告至多 32 MB)"},
      {"more values than a report has", empties, "这不是 Halvoro 的报告"},
      {"deeper than a report", head + std::string(report::kMaxJsonDepth, '[') + std::string(report::kMaxJsonDepth, ']') + "}",
       "这不是 Halvoro 的报告"},
  };
  ExpectRefused(cases, Reason::Whole);
  // The reason can also be had without reading a document, and it must be the same text the reader
  // gives.
  EXPECT_EQ(report::TooLargeReason(), "文件过大 (报告至多 32 MB)");
  // A report just at the size is read.
  const std::string padded = good.substr(0, good.size() - 2) +
                             std::string(report::kMaxJsonReportBytes - good.size(), ' ') + "}\n";
  // Checks the sum behind the padding: good.size() - 2, plus the limit less good.size(), plus the
  // 2 closing bytes is the limit itself. A slip here would let the next line pass on a smaller
  // text and prove nothing about the edge.
  ASSERT_EQ(padded.size(), report::kMaxJsonReportBytes);
  EXPECT_TRUE(report::ReadJsonReport(padded).report);
}

// Documents written before the flows setting read as one flow.
TEST(ReportReader, ADocumentWithoutFlowsReadsAsOneFlow) {
  // The run is written with all paths, so that One can only come from the missing member and not
  // from a value the document still held.
  auto document = report::JsonDocument(AllPaths(Asked("dest.lab", 30)), Played(Cases()[0]));
  document["settings"].erase("flows");
  const report::ReadResult read = report::ReadJsonReport(document.dump());
  ASSERT_TRUE(read.report) << read.error;
  EXPECT_EQ(read.report->run.flows, trace::Flows::One);
}

TEST(ReportReader, HeaderLineGivesTheStartAndTheSettingsInTheFieldsWords) {
  // The header gives local time, so the zone is fixed here: the start at 12:00 UTC shows as 20:00
  // +0800. tzset makes the C library take up the changed variable.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // One run is changed step by step through the test, so each expected line also shows what the
  // earlier steps left set.
  report::RunDescription run = Asked("dest.lab", 30);
  EXPECT_EQ(report::OpenedHeaderLine(run),
            "报告 2026-01-31 20:00:00 +0800：转发 30，查询 3，超时 1000，等待 0，解析地址");
  // Without name resolution its words go from the line, and the AS zone takes the last place.
  run.resolve = false;
  run.asZone = "as.lab.test";
  EXPECT_EQ(report::OpenedHeaderLine(run),
            "报告 2026-01-31 20:00:00 +0800：转发 30，查询 3，超时 1000，等待 0，AS as.lab.test");
  run.flows = trace::Flows::All;
  EXPECT_EQ(report::OpenedHeaderLine(run),
            "报告 2026-01-31 20:00:00 +0800：转发 30，查询 3，超时 1000，等待 0，AS as.lab.test，所有路径");
  // A run in rounds: its rounds instead of the queries.
  run.flows = trace::Flows::One;
  // The zone and the paths are put back so that the rounds show alone; resolve stays false, so
  // nothing follows the wait.
  run.asZone.clear();
  // The run still has its 3 queries, yet a rounds value other than 0 puts the rounds in their
  // place.
  run.rounds = 20;
  EXPECT_EQ(report::OpenedHeaderLine(run), "报告 2026-01-31 20:00:00 +0800：转发 30，轮数 20，超时 1000，等待 0");
  // This constant is not shown as a number but in words, as running until it is stopped.
  run.rounds = trace::kRoundsUntilCancelled;
  EXPECT_EQ(report::OpenedHeaderLine(run), "报告 2026-01-31 20:00:00 +0800：转发 30，轮数 直到停止，超时 1000，等待 0");
  // UDP and TCP probes: the probe and its port last.
  run.rounds = 0;
  // With rounds at 0 again the queries return. Port 0 stands for the protocol's default, shown as
  // 80 for TCP.
  run.probe = {ProbeProtocol::Tcp, 0};
  EXPECT_EQ(report::OpenedHeaderLine(run), "报告 2026-01-31 20:00:00 +0800：转发 30，查询 3，超时 1000，等待 0，TCP 端口 80");
  // A port that is given is shown as it is, here 53.
  run.probe = {ProbeProtocol::Udp, 53};
  EXPECT_EQ(report::OpenedHeaderLine(run), "报告 2026-01-31 20:00:00 +0800：转发 30，查询 3，超时 1000，等待 0，UDP 端口 53");
}

}  // namespace
