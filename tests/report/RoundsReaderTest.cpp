// JSON reports of runs in rounds read back: every hop's statistics, loss
// kind, responders and samples, the path changes, names and messages come
// back as the run had them, and the opened report writes the same document
// again. Damaged documents are refused with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "owners/AsRecord.h"
#include "report/DocumentMembers.h"
#include "report/ReportReader.h"
#include "tests/report/DocumentEdits.h"
#include "trace/RoundsHops.h"
#include "trace/rounds/RunRounds.h"

namespace {

using namespace reporttest;

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// One request's outcome: hop, round, rtt in ms (negative: lost), the address
// that answered, and whether it is the destination.
struct Outcome {
  // Hops count from 1. Played takes hop - 1 as an index and adds the hop number in milliseconds to
  // the send time, so two hops of one round never share a time.
  int hop;
  // Rounds count from 1 in the cases below; the number also sets how many seconds after kStart the
  // request goes out.
  std::uint64_t round;
  double rtt;  // negative: lost
  // A borrowed pointer: the text must live until Played has run. Literals do; the test of the
  // largest report keeps its strings in a vector for this.
  const char* address = "";
  bool destination = false;
  bool settled = true;  // false: still in flight at the end
};

// What Played needs to build one finished run: the outcomes are fed to RunRounds in the order
// listed, and the rest fills the summary around the view. The last two members have defaults so
// that a case without such trouble can leave them out.
struct RoundsCase {
  const char* name;
  report::RunDescription run;
  // Empty means that the host was not resolved; Played then leaves the summary's HostName empty
  // too, although run.host still holds what was asked.
  std::string hostIP;
  std::vector<Outcome> outcomes;
  // Pairs of address and name. They go into the report as they are, and a hop takes the name whose
  // address equals the one it shows.
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<std::pair<int, std::string>> messages;  // hop, its lost request's message
  bool completed = true;
  std::vector<int> unprobed = {};  // hops that could not be probed at all
  std::string error = {};          // the run's failure, if it failed
};

// Differs from what RunTo gives only in rounds, which may be a count or
// trace::kRoundsUntilCancelled.
report::RunDescription InRounds(std::string host, int hops, int rounds, bool cancelled = false) {
  report::RunDescription run = RunTo(std::move(host), hops, 10, 1000, cancelled);
  run.rounds = rounds;
  return run;
}

// The summary the core makes of these outcomes: the view with its samples,
// the hops summed up, the rounds every hop finished.
report::Summary Played(const RoundsCase& c) {
  // Sized by the hops the run allowed, not by those that answered, so an outcome's hop has to lie
  // in 1 to run.hops.
  rounds::RunRounds state(c.run.hops);
  for (const Outcome& o : c.outcomes) {
    // Sent a round a second after the start, with a part of a millisecond
    // that the document does not keep.
    const Clock::time_point sentAt =
        kStart + std::chrono::seconds(o.round) + 250'750us + std::chrono::milliseconds(o.hop);
    // A request is reported as sent before it is settled, and the same time is given to both
    // calls, so the time of a sample can be worked out from hop and round alone.
    state.Sent(o.hop, o.round, sentAt);
    // Must come before the look at rtt: a request still in flight is written with rtt 0 and no
    // address, and would otherwise count as an answer from nobody.
    if (!o.settled) continue;
    if (o.rtt < 0)
      state.Lost(o.hop, o.round, sentAt);
    else
      state.Answered(o.hop, o.round, sentAt, {o.rtt, o.address, o.destination});
  }
  // Hops in this list have no outcomes in the cases, so this call is the one thing the state hears
  // of them.
  for (int hop : c.unprobed) state.Unprobed(hop);
  trace::Summary summary;
  // Failure has no flag of its own in a case: a text in error is what makes the run a failed one.
  summary.Failed = !c.error.empty();
  summary.ErrorText = c.error;
  summary.Resolved = !c.hostIP.empty();
  summary.HostName = summary.Resolved ? c.run.host : "";
  summary.HostIP = c.hostIP;
  trace::RoundsReport rounds;
  rounds.view = state.View(true);
  rounds.names = c.names;
  // One slot for every hop allowed, mostly empty, so that hop - 1 is a valid index for the
  // messages below and for the hops of the view.
  rounds.messages.resize(static_cast<std::size_t>(c.run.hops));
  for (const auto& [hop, message] : c.messages) rounds.messages[static_cast<std::size_t>(hop - 1)] = message;
  // Starts at the largest value so that the first hop's count replaces it; see the guard below for
  // a view without hops.
  std::uint64_t done = UINT64_MAX;
  for (const rounds::HopView& hop : rounds.view.hops) {
    // A round is done when the slowest hop has settled it, hence the minimum of settled requests.
    // In the case with requests in flight both hops sent 2 and have 1 open, so 2 - 1 = 1 round is
    // done. A hop in the view that sent nothing brings the result to 0.
    done = std::min<std::uint64_t>(done, hop.stats.sent - hop.stats.in_flight);
    std::string name;
    // An address without a name leaves name empty. The scan does not stop at a match, so of two
    // entries for one address the later would win.
    for (const auto& [address, known] : c.names)
      if (address == hop.address) name = known;
    summary.Hops.push_back(trace::HopReportOfRounds(hop, name, rounds.messages[static_cast<std::size_t>(hop.hop - 1)]));
  }
  // Without hops the minimum was never taken, and UINT64_MAX would go into the report as the
  // number of rounds; the host without an address comes here.
  rounds.roundsDone = rounds.view.hops.empty() ? 0 : done;
  summary.ReachedDestination = rounds.view.destination_hop.has_value();
  summary.Completed = c.completed;
  // Moved in only after the hops and the reached flag have been taken from it, and before LinesOf,
  // which gets the whole summary with its rounds.
  summary.Rounds = std::move(rounds);
  return report::Of(summary, report::LinesOf(c.run, summary));
}

// The tests below pick cases by position: 0 is the lossy run that gets damaged, 1 the path change,
// 2 the silent hop, 3 the run cut short. A new case belongs at the end, or those indexes must
// follow.
std::vector<RoundsCase> Cases() {
  report::RunDescription v6 = InRounds("fd00:9::5", 5, 3);
  return {
      {"IPv4, a lossy hop, the destination at hop 3",
       InRounds("dest.lab", 30, 3),
       "10.9.0.5",
       {{1, 1, 1.25, "10.9.0.1"},
        {2, 1, 4.5, "10.9.0.2"},
        {3, 1, 6.125, "10.9.0.5", true},
        {1, 2, 1.5, "10.9.0.1"},
        {2, 2, -1},
        {3, 2, 7.0, "10.9.0.5", true},
        {1, 3, 0.75, "10.9.0.1"},
        {2, 3, 3.0, "10.9.0.2"},
        {3, 3, 6.5, "10.9.0.5", true}},
       {{"10.9.0.1", "gw1.lab"}, {"10.9.0.5", "dest.lab"}},
       {{2, "请求超时"}}},
      {"a path change, two responders, until stopped and cancelled",
       InRounds("dest.lab", 30, trace::kRoundsUntilCancelled, true),
       "10.9.0.5",
       {{1, 1, 1.0, "10.9.0.1"},
        {2, 1, 2.0, "10.9.1.2"},
        {3, 1, 3.0, "10.9.0.5", true},
        {1, 2, 1.0, "10.9.0.1"},
        {2, 2, 9.0, "10.9.2.2"},
        {3, 2, 3.0, "10.9.0.5", true},
        {1, 3, 1.0, "10.9.0.1"},
        {2, 3, 2.5, "10.9.1.2"},
        {3, 3, 3.0, "10.9.0.5", true}},
       {{"10.9.1.2", "a.lab"}, {"10.9.2.2", "b.lab"}},
       {},
       false},
      {"IPv6, a hop that never answered",
       v6,
       "fd00:9::5",
       {{1, 1, -1},
        {2, 1, 2.0, "fd00:9::2"},
        {3, 1, 3.0, "fd00:9::5", true},
        {1, 2, -1},
        {2, 2, 2.0, "fd00:9::2"},
        {3, 2, 3.5, "fd00:9::5", true},
        {1, 3, -1},
        {2, 3, 2.25, "fd00:9::2"},
        {3, 3, 3.0, "fd00:9::5", true}},
       {},
       {{1, "请求超时"}}},
      {"one answer and a request in flight: times not yet defined, no destination",
       InRounds("10.9.9.9", 4, 2, true),
       "10.9.9.9",
       {{1, 1, 1.0, "10.9.0.1"}, {2, 1, -1}, {1, 2, 0, "", false, false}, {2, 2, 0, "", false, false}},
       {},
       {{2, "目标网络不可达"}},
       false},
      {"the destination moves one hop further",
       InRounds("dest.lab", 30, 2),
       "10.9.0.5",
       {{1, 1, 1.0, "10.9.0.1"},
        {2, 1, 2.0, "10.9.0.5", true},
        {3, 1, 2.5, "10.9.0.5", true},
        {1, 2, 1.0, "10.9.0.1"},
        {2, 2, 2.0, "10.9.0.2"},
        {3, 2, 3.0, "10.9.0.5", true}},
       {},
       {}},
      {"the name has no address", InRounds("nowhere.lab", 30, 5), "", {}, {}, {}, false},
      {"hops that could not be probed: nothing sent, why, and the run failed",
       InRounds("10.9.9.9", 4, 2),
       "10.9.9.9",
       {{1, 1, 1.0, "10.9.0.1"}, {1, 2, 1.5, "10.9.0.1"}},
       {},
       {{2, "Unable to get ping handle (没有资源)"}, {3, "Unable to get ping handle (没有资源)"}},
       false,
       {2, 3},
       "Unable to get ping handle (没有资源)"},
  };
}

std::string Json(const report::RunDescription& run, const report::Summary& summary) {
  return report::JsonReport(run, summary);
}

// Used for a hop and for each of its responders. The values are compared exactly, with no
// tolerance, so the document has to carry enough digits to give back the same number; a time that
// is not defined must come back undefined, not as 0.
void ExpectSameStats(const rounds::StatsView& a, const rounds::StatsView& b) {
  EXPECT_EQ(a.sent, b.sent);
  EXPECT_EQ(a.received, b.received);
  EXPECT_EQ(a.in_flight, b.in_flight);
  EXPECT_EQ(a.loss_pct, b.loss_pct);
  EXPECT_EQ(a.last, b.last);
  EXPECT_EQ(a.best, b.best);
  EXPECT_EQ(a.worst, b.worst);
  EXPECT_EQ(a.avg, b.avg);
  EXPECT_EQ(a.stdev, b.stdev);
  EXPECT_EQ(a.jitter_avg, b.jitter_avg);
  EXPECT_EQ(a.jitter_max, b.jitter_max);
}

// Cuts a time to what the document keeps. Hop 2 in round 1 is sent 1.25275 s after kStart and is
// expected back at 1.252 s. Rounding to the nearest would give 1.253 s and fail.
Clock::time_point ToMs(Clock::time_point when) { return std::chrono::floor<std::chrono::milliseconds>(when); }

// Each case goes from outcomes to summary, to JSON, to an opened report and to JSON again. The two
// texts are compared first, then the opened report is held against the played one field by field,
// which also catches a value that was read into the wrong place but is not visible in the text.
TEST(RoundsReader, ARoundsReportReadsBackAsTheRunHadItAndWritesTheSameDocument) {
  // Both tallies run across the cases and are checked after the loop, so that the comparisons
  // cannot pass merely because no case had a loss kind or a move of the destination.
  std::set<rounds::LossKind> kindsRead;
  int movesRead = 0;
  for (const RoundsCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const report::Summary played = Played(c);
    const std::string written = Json(c.run, played);
    const report::ReadResult read = report::ReadJsonReport(written);
    // An ASSERT ends the whole test, not just this case: the report is dereferenced next, and the
    // reader's reason is printed in its place.
    ASSERT_TRUE(read.report) << read.error;
    const report::OpenedReport& opened = *read.report;
    EXPECT_EQ(Json(opened.run, opened.summary), written);

    EXPECT_EQ(opened.run.rounds, c.run.rounds);
    // Compared without cutting, unlike the times of samples and events, so the start of a case
    // must be a time that the document holds in full.
    EXPECT_EQ(opened.run.start, c.run.start);
    EXPECT_EQ(opened.run.cancelled, c.run.cancelled);
    EXPECT_EQ(opened.summary.Lines, played.Lines);
    EXPECT_EQ(opened.summary.ReachedDestination, played.ReachedDestination);
    // Equal sizes are a condition for the indexing below; the same guard stands before every inner
    // loop of this test.
    ASSERT_EQ(opened.summary.Hops.size(), played.Hops.size());
    // These are the one-line sums that HopReportOfRounds made from the view while playing. The
    // opened report must arrive at the same whole-millisecond times, name and message.
    for (std::size_t i = 0; i < played.Hops.size(); ++i) {
      const trace::HopReport& a = opened.summary.Hops[i];
      const trace::HopReport& b = played.Hops[i];
      EXPECT_EQ(a.Hop, b.Hop);
      EXPECT_EQ(a.Sent, b.Sent);
      EXPECT_EQ(a.Received, b.Received);
      EXPECT_EQ(a.Lost, b.Lost);
      EXPECT_EQ(a.MinTime, b.MinTime);
      EXPECT_EQ(a.MaxTime, b.MaxTime);
      EXPECT_EQ(a.AvgTime, b.AvgTime);
      EXPECT_EQ(a.HopIP, b.HopIP);
      EXPECT_EQ(a.HopName, b.HopName);
      EXPECT_EQ(a.HopMessage, b.HopMessage);
    }

    ASSERT_TRUE(opened.summary.Rounds);
    const trace::RoundsReport& got = *opened.summary.Rounds;
    const trace::RoundsReport& had = *played.Rounds;
    EXPECT_EQ(got.roundsDone, had.roundsDone);
    // Order counts as well as content, so a case must list its names in the order in which the
    // reader puts them together.
    EXPECT_EQ(got.names, had.names);
    EXPECT_EQ(got.view.destination_hop, had.view.destination_hop);
    EXPECT_EQ(got.view.events_total, had.view.events_total);
    ASSERT_EQ(got.view.hops.size(), had.view.hops.size());
    for (std::size_t i = 0; i < had.view.hops.size(); ++i) {
      const rounds::HopView& a = got.view.hops[i];
      const rounds::HopView& b = had.view.hops[i];
      SCOPED_TRACE(b.hop);
      EXPECT_EQ(a.hop, b.hop);
      EXPECT_EQ(a.address, b.address);
      ExpectSameStats(a.stats, b.stats);
      EXPECT_EQ(a.loss_kind, b.loss_kind);
      // Taken from the opened report, not the played one, so the check after the loop speaks of
      // what was read.
      kindsRead.insert(a.loss_kind);
      EXPECT_EQ(a.responders_dropped, b.responders_dropped);
      // The raw message is compared just for a hop that shows no address. Hop 2 of the first case
      // has both an address and the message of its lost request; for such a hop the HopMessage
      // compared above is what counts.
      if (b.address.empty()) {
        EXPECT_EQ(got.messages[i], had.messages[i]);
      }
      ASSERT_EQ(a.responders.size(), b.responders.size());
      for (std::size_t r = 0; r < b.responders.size(); ++r) {
        EXPECT_EQ(a.responders[r].address, b.responders[r].address);
        ExpectSameStats(a.responders[r].stats, b.responders[r].stats);
      }
      ASSERT_EQ(a.samples.size(), b.samples.size());
      for (std::size_t s = 0; s < b.samples.size(); ++s) {
        // The cut is applied to the played time alone: cutting both sides would hide a reader that
        // returned some other part of the millisecond.
        EXPECT_EQ(a.samples[s].time, ToMs(b.samples[s].time));
        EXPECT_EQ(a.samples[s].round, b.samples[s].round);
        EXPECT_EQ(a.samples[s].rtt_ms, b.samples[s].rtt_ms);
        EXPECT_EQ(a.samples[s].address, b.samples[s].address);
      }
    }
    ASSERT_EQ(got.view.events.size(), had.view.events.size());
    for (std::size_t e = 0; e < had.view.events.size(); ++e) {
      EXPECT_EQ(got.view.events[e].time, ToMs(had.view.events[e].time));
      EXPECT_EQ(got.view.events[e].hop, had.view.events[e].hop);
      EXPECT_EQ(got.view.events[e].round, had.view.events[e].round);
      EXPECT_EQ(got.view.events[e].old_address, had.view.events[e].old_address);
      EXPECT_EQ(got.view.events[e].new_address, had.view.events[e].new_address);
      EXPECT_EQ(got.view.events[e].from_hop, had.view.events[e].from_hop);
      // from_hop is 0 for a change of router at one hop and otherwise the hop where the
      // destination was before. The one move comes from the fifth case: the destination answers at
      // hop 2 in round 1, and in round 2 a router answers there and the destination at hop 3.
      movesRead += got.view.events[e].from_hop != 0;
    }
  }
  // The hop that lost one request of three, the next one none: not yet known.
  EXPECT_TRUE(kindsRead.count(rounds::LossKind::Undetermined));
  EXPECT_EQ(movesRead, 1);  // the destination's move from hop 2 to hop 3
}

// The cases above hold what the round trip must carry; a change of any of
// them that went unread would leave the document as it was.
TEST(RoundsReader, TheCasesHoldWhatTheRoundTripMustCarry) {
  // These are the cases by position; each check names the feature for which the case was put into
  // the round trip.
  const std::vector<RoundsCase> cases = Cases();
  const report::Summary lossy = Played(cases[0]);
  // Index 1 is hop 2 and then round 2, the request written with rtt -1. The loss must be an absent
  // rtt: the negative number is shorthand of the outcome list and stays out of the view.
  EXPECT_EQ(lossy.Rounds->view.hops[1].samples[1].rtt_ms, std::nullopt);
  EXPECT_EQ(lossy.Rounds->view.destination_hop, 3);
  const report::Summary changed = Played(cases[1]);
  EXPECT_EQ(changed.Rounds->view.events.size(), 2u);
  EXPECT_EQ(changed.Rounds->view.hops[1].responders.size(), 2u);
  const report::Summary silent = Played(cases[2]);
  EXPECT_EQ(silent.Rounds->view.hops[0].stats.received, 0u);
  EXPECT_TRUE(silent.Rounds->view.hops[0].address.empty());
  const report::Summary early = Played(cases[3]);
  // One answer has no spread, so the deviation is absent rather than 0. The second request of this
  // hop was sent and never settled, which leaves 1 in flight.
  EXPECT_FALSE(early.Rounds->view.hops[0].stats.stdev);
  EXPECT_EQ(early.Rounds->view.hops[0].stats.in_flight, 1u);
  // No outcome of this case is marked as the destination, although the host has an address.
  EXPECT_FALSE(early.Rounds->view.destination_hop);
}

// Who runs a hop and each responder, when the document has it (the run
// asked), reads as the one-shot hop's owner does.
TEST(RoundsReader, OwnersOfHopsAndRespondersAreKept) {
  // This case is chosen for hop 2, which has two responders, so that an owner can be set for the
  // hop and a different one for the second responder.
  RoundsCase c = Cases()[1];
  c.run.asZone = "as.lab.test";
  // The zone is set before the document is made, as for a run that asked for owners. The played
  // summary holds none, so the owners are written into the document by hand.
  auto document = report::JsonDocument(c.run, Played(c));
  // A reference into the document: the edits below, and the damage at the end of the test, change
  // the text that dump() gives.
  auto& hop = document["hops"][1];
  hop["asn"] = 64500;
  hop["asns"] = {64500, 64501};
  hop["as_name"] = "LAB-NET";
  hop["prefix"] = "10.9.1.0/24";
  hop["country"] = nullptr;
  hop["as_status"] = "found";
  hop["responders"][1]["as_status"] = "private";
  const report::ReadResult read = report::ReadJsonReport(document.dump());
  ASSERT_TRUE(read.report) << read.error;
  const trace::HopReport& line = read.report->summary.Hops[1];
  ASSERT_TRUE(line.As);
  EXPECT_EQ(line.As->kind, asinfo::AsAnswer::Kind::Found);
  EXPECT_EQ(line.As->asns, (std::vector<std::uint32_t>{64500, 64501}));
  EXPECT_EQ(line.As->name, "LAB-NET");
  // Hop 1 was given no owner, and asking alone must not produce one.
  EXPECT_FALSE(read.report->summary.Hops[0].As);
  const auto& owners = read.report->summary.Rounds->owners;
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0].first, "10.9.1.2");
  EXPECT_EQ(owners[0].second.prefix, "10.9.1.0/24");
  EXPECT_EQ(owners[1].first, "10.9.2.2");
  EXPECT_EQ(owners[1].second.kind, asinfo::AsAnswer::Kind::Private);
  // A damaged owner is refused as in a one-shot report.
  hop["as_status"] = "mine";
  EXPECT_EQ(report::ReadJsonReport(document.dump()).error, "报告已损坏 (\"as_status\" 无效)");
}

TEST(RoundsReader, ADamagedRoundsReportIsRefusedWithTheReason) {
  const std::string good = Json(Cases()[0].run, Played(Cases()[0]));
  // The undamaged text must be readable first; otherwise a refusal below would say nothing about
  // the damage done.
  ASSERT_TRUE(report::ReadJsonReport(good).report);
  const DocumentEdits edited(good);
  // Makes a list of well-formed samples of any length, so that a list that is too long is refused
  // for its length and not for an entry in it.
  const auto samples = [](std::size_t count) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i)
      list.push_back({{"time", "2026-01-31T12:00:01.000Z"}, {"round", i + 1}, {"rtt", 1.0}, {"address", "10.9.0.1"}});
    return list;
  };
  // Well-formed path changes at hop 2, a hop that the good document has. Cases that need one bad
  // member start from events(1) and spoil that member.
  const auto events = [](std::size_t count) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i)
      list.push_back({{"type", "path_change"},
                      {"time", "2026-01-31T12:00:01.000Z"},
                      {"hop", 2},
                      {"round", i + 1},
                      {"old", "10.9.0.2"},
                      {"new", "10.9.0.3"}});
    return list;
  };
  // Each entry holds a name for the failure output, the damaged text and the exact reason
  // expected. The reason names the member at fault, so a check that moves ahead of another in the
  // reader can change which text appears here.
  const Refusal cases[] = {
      {"a newer version", edited([](auto& d) { d["version"] = 2; }), "报告的格式版本 2 比本程序能读的版本 1 新"},
      {"rounds that are text", edited([](auto& d) { d["settings"]["rounds"] = "3"; }),
       "报告已损坏 (\"rounds\" 不是整数)"},
      {"no rounds", edited([](auto& d) { d["settings"]["rounds"] = 0; }), "报告已损坏 (\"rounds\" 超出范围)"},
      {"rounds missing", edited([](auto& d) { d["settings"].erase("rounds"); }), "报告已损坏 (缺少 \"rounds\")"},
      {"hops that are an object", edited([](auto& d) { d["hops"] = nlohmann::json::object(); }),
       "报告已损坏 (\"hops\" 不是数组)"},
      {"more hops than asked", edited([](auto& d) { d["settings"]["hops"] = 2; }), "报告已损坏 (\"hops\" 过多)"},
      {"a hop that is a number", edited([](auto& d) { d["hops"][0] = 7; }), "报告已损坏 (\"hops\" 中有非对象)"},
      {"hop 0", edited([](auto& d) { d["hops"][0]["hop"] = 0; }), "报告已损坏 (\"hop\" 超出范围)"},
      {"hop 256", edited([](auto& d) { d["hops"][0]["hop"] = 256; }), "报告已损坏 (\"hop\" 超出范围)"},
      {"hops out of order", edited([](auto& d) { d["hops"][1]["hop"] = 3; }), "报告已损坏 (\"hop\" 不按顺序)"},
      {"a count that is text", edited([](auto& d) { d["hops"][0]["sent"] = "3"; }), "报告已损坏 (\"sent\" 不是整数)"},
      {"a count with a fraction", edited([](auto& d) { d["hops"][0]["sent"] = 3.5; }),
       "报告已损坏 (\"sent\" 不是整数)"},
      {"a negative count", edited([](auto& d) { d["hops"][0]["responders_dropped"] = -1; }),
       "报告已损坏 (\"responders_dropped\" 超出范围)"},
      {"a negative count of a responder", edited([](auto& d) { d["hops"][0]["responders"][0]["received"] = -2; }),
       "报告已损坏 (\"received\" 超出范围)"},
      {"more answers than requests", edited([](auto& d) { d["hops"][2]["received"] = 4; }),
       "报告已损坏 (\"received\" 超出范围)"},
      {"more in flight than unanswered", edited([](auto& d) { d["hops"][1]["in_flight"] = 2; }),
       "报告已损坏 (\"in_flight\" 超出范围)"},
      {"a loss beyond 100 %", edited([](auto& d) { d["hops"][1]["loss_pct"] = 100.5; }),
       "报告已损坏 (\"loss_pct\" 超出范围)"},
      {"a time that is text", edited([](auto& d) { d["hops"][0]["best"] = "1"; }), "报告已损坏 (\"best\" 不是数)"},
      {"a negative time", edited([](auto& d) { d["hops"][0]["stdev"] = -0.5; }), "报告已损坏 (\"stdev\" 超出范围)"},
      {"answers without times", edited([](auto& d) { d["hops"][0]["avg"] = nullptr; }),
       "报告已损坏 (有应答却缺少时间)"},
      {"a loss kind of another name", edited([](auto& d) { d["hops"][1]["loss_kind"] = "link"; }),
       "报告已损坏 (\"loss_kind\" 无效)"},
      {"too many responders", edited([](auto& d) {
         // Hop 1 has one responder, so 16 copies make 17. The copies share an address, and the
         // refusal must still be about their number.
         for (int i = 0; i < 16; ++i) d["hops"][0]["responders"].push_back(d["hops"][0]["responders"][0]);
       }),
       "报告已损坏 (\"responders\" 过多)"},
      {"a responder without an address", edited([](auto& d) { d["hops"][0]["responders"][0]["address"] = ""; }),
       "报告已损坏 (\"address\" 为空)"},
      {"too many samples", edited([&](auto& d) { d["hops"][0]["samples"] = samples(121); }),
       "报告已损坏 (\"samples\" 过多)"},
      {"a sample that is a number", edited([](auto& d) { d["hops"][0]["samples"][0] = 1; }),
       "报告已损坏 (\"samples\" 中有非对象)"},
      {"an answer without its address", edited([](auto& d) { d["hops"][0]["samples"][0]["address"] = nullptr; }),
       "报告已损坏 (\"rtt\" 与 \"address\" 不相符)"},
      {"a negative rtt", edited([](auto& d) { d["hops"][0]["samples"][0]["rtt"] = -3.0; }),
       "报告已损坏 (\"rtt\" 超出范围)"},
      {"a huge address", edited([](auto& d) { d["hops"][0]["address"] = std::string(100000, '1'); }),
       "报告已损坏 (\"address\" 过长)"},
      {"a huge name", edited([](auto& d) { d["hops"][0]["name"] = std::string(5000, 'a'); }),
       "报告已损坏 (\"name\" 过长)"},
      {"a huge message", edited([](auto& d) { d["hops"][1]["message"] = std::string(2000, 'x'); }),
       "报告已损坏 (\"message\" 过长)"},
      {"a sample time without milliseconds",
       edited([](auto& d) { d["hops"][0]["samples"][0]["time"] = "2026-01-31T12:00:01Z"; }),
       "报告已损坏 (\"time\" 不是时间)"},
      {"a sample time on a day that does not exist",
       edited([](auto& d) { d["hops"][0]["samples"][0]["time"] = "2026-02-29T12:00:01.000Z"; }),
       "报告已损坏 (\"time\" 不是时间)"},
      {"a sample time that is a number", edited([](auto& d) { d["hops"][0]["samples"][0]["time"] = 1769860801; }),
       "报告已损坏 (\"time\" 不是文本)"},
      {"rounds done beyond what a hop settled", edited([](auto& d) { d["rounds_done"] = 4; }),
       "报告已损坏 (\"rounds_done\" 超出范围)"},
      {"rounds done that are negative", edited([](auto& d) { d["rounds_done"] = -1; }),
       "报告已损坏 (\"rounds_done\" 超出范围)"},
      {"a destination before the last hop", edited([](auto& d) { d["destination_hop"] = 2; }),
       "报告已损坏 (\"destination_hop\" 超出范围)"},
      {"destination hop missing", edited([](auto& d) { d.erase("destination_hop"); }),
       "报告已损坏 (缺少 \"destination_hop\")"},
      {"too many events", edited([&](auto& d) { d["events"] = events(1001); }), "报告已损坏 (\"events\" 过多)"},
      {"an event of another type", edited([&](auto& d) {
         d["events"] = events(1);
         d["events"][0]["type"] = "reboot";
       }),
       "报告已损坏 (\"type\" 无效)"},
      {"an event at hop 31", edited([&](auto& d) {
         // The run allowed 30 hops, so 31 is the first number beyond what was asked. The case
         // further down with hop 30 stays within that but lies past the 3 hops reported.
         d["events"] = events(1);
         d["events"][0]["hop"] = 31;
       }),
       "报告已损坏 (\"hop\" 超出范围)"},
      {"an event time in another zone", edited([&](auto& d) {
         // 20:00:01 at +08:00 is the same instant as 12:00:01Z; it is the written form that is
         // refused, since times must end in Z.
         d["events"] = events(1);
         d["events"][0]["time"] = "2026-01-31T20:00:01.000+08:00";
       }),
       "报告已损坏 (\"time\" 不是时间)"},
      {"fewer events in total than kept", edited([&](auto& d) {
         // The total may be larger than the list, as in the 5000 against 1000 at the end of this
         // test, but two events listed under a total of 1 contradict each other.
         d["events"] = events(2);
         d["events_total"] = 1;
       }),
       "报告已损坏 (\"events_total\" 超出范围)"},
      {"events that are an object", edited([](auto& d) { d["events"] = nlohmann::json::object(); }),
       "报告已损坏 (\"events\" 不是数组)"},
      // Counts and times that disagree.
      {"a path change at a hop beyond those reported", edited([&](auto& d) {
         d["events"] = events(1);
         d["events"][0]["hop"] = 30;
       }),
       "报告已损坏 (\"hop\" 超出范围)"},
      {"a best time over the worst", edited([](auto& d) { d["hops"][0]["best"] = 100.0; }),
       "报告已损坏 (\"best\" 大于 \"worst\")"},
      {"a last time beyond the worst", edited([](auto& d) { d["hops"][0]["last"] = 50.0; }),
       "报告已损坏 (\"last\" 超出范围)"},
      {"a responder with more answers than its hop", edited([](auto& d) { d["hops"][1]["responders"][0]["received"] = 3; }),
       "报告已损坏 (\"received\" 超出范围)"},
      {"a responder sent more requests than its hop", edited([](auto& d) { d["hops"][1]["responders"][0]["sent"] = 4; }),
       "报告已损坏 (\"sent\" 超出范围)"},
      {"more responders than answers", edited([](auto& d) {
         // Hop 2 answered in rounds 1 and 3, so it has 2 answers and one responder. Two more make
         // 3 responders, which 2 answers cannot come from.
         auto& responders = d["hops"][1]["responders"];
         for (const char* address : {"10.9.3.2", "10.9.4.2"}) {
           // A copy, not a reference: push_back may move the elements of the array while the new
           // one is still needed.
           nlohmann::json one = responders[0];
           one["address"] = address;
           // With no requests or answers of its own, the added responder stays within the hop's
           // counts, and without answers its times may be null. That leaves the number of
           // responders as the thing to refuse.
           one["sent"] = one["received"] = 0;
           one["loss_pct"] = 0;
           for (const char* time : {"last", "avg", "best", "worst", "stdev", "jitter_avg", "jitter_max"}) one[time] = nullptr;
           responders.push_back(one);
         }
       }),
       "报告已损坏 (\"responders\" 多于应答)"},
  };
  ExpectRefused(cases, Reason::Whole);
  // The largest lists a run keeps are read.
  const report::ReadResult full = report::ReadJsonReport(edited([&](auto& d) {
    // 120 and 1000 are one less than the lengths refused above, so the two tests together pin both
    // limits from either side.
    d["hops"][0]["samples"] = samples(120);
    d["events"] = events(1000);
    d["events_total"] = 5000;
  }));
  ASSERT_TRUE(full.report) << full.error;
  EXPECT_EQ(full.report->summary.Rounds->view.hops[0].samples.size(), 120u);
  EXPECT_EQ(full.report->summary.Rounds->view.events.size(), 1000u);
  EXPECT_EQ(full.report->summary.Rounds->view.events_total, 5000u);
}

// The largest document a run writes: 255 hops, each with the most
// responders and samples kept, every text as long as the reader takes it,
// owners asked, the most path changes kept. It stays under the size the
// reader takes, and reads.
TEST(RoundsReader, TheLargestReportARunWritesIsRead) {
#if defined(__SANITIZE_THREAD__)
  // One thread parsing 20 MB: the thread checks find nothing here and take
  // minutes; the other builds read it.
  GTEST_SKIP() << "a single-threaded parse of the largest report";
#endif
  using report::document::kMaxAddressBytes;
  using report::document::kMaxNameBytes;
  constexpr int kHops = 255;
  // With one address more than the hop keeps, the list of responders fills up and the address
  // still changes from each round to the next.
  constexpr int kAddresses = static_cast<int>(rounds::kMaxResponders) + 1;  // one more than a hop keeps
  // Pads the part after the percent sign, the place of an IPv6 zone, until the address has exactly
  // kMaxAddressBytes bytes. The start must be shorter than that limit, or the unsigned subtraction
  // would wrap around.
  const auto address = [](int hop, int which) {
    std::string text = "fd00:" + std::to_string(hop) + "::" + std::to_string(which) + "%";
    return text + std::string(kMaxAddressBytes - text.size(), 'z');
  };
  // As many rounds as samples are kept, so every hop ends with a full list of samples.
  RoundsCase c{"largest", InRounds("dest.lab", kHops, static_cast<int>(rounds::kRecentSamples), false), "fd00::1", {}, {}, {}};
  c.run.asZone = "as.lab.test";
  // No outcome is marked as the destination, so no hop below 255 can end the route. The rtt is
  // exact in binary, as 0.875 is 7/8, and has many digits to write.
  for (std::uint64_t round = 1; round <= rounds::kRecentSamples; ++round)
    for (int hop = 1; hop <= kHops; ++hop)
      c.outcomes.push_back({hop, round, 9999.875, "", false});
  std::vector<std::string> addresses;
  // The vector is filled completely before the loop below takes pointers from it; growing it later
  // could move the strings and leave the outcomes pointing at freed memory. The addresses of a hop
  // lie together: with K addresses a hop, hop 2 in round 1 uses index K + 1, and in round K it is
  // back at index K.
  for (int hop = 1; hop <= kHops; ++hop)
    for (int which = 0; which < kAddresses; ++which) addresses.push_back(address(hop, which));
  // Each request answered by the next address of its hop: a path change every round.
  for (Outcome& o : c.outcomes)
    o.address = addresses[static_cast<std::size_t>((o.hop - 1) * kAddresses + static_cast<int>(o.round % kAddresses))].c_str();
  for (const std::string& a : addresses) c.names.emplace_back(a, std::string(kMaxNameBytes, 'n'));
  // Played sets no owners, so they are added to the finished summary afterwards, one for every
  // address, even those a hop had no room to keep.
  report::Summary summary = Played(c);
  asinfo::AsAnswer owner;
  owner.kind = asinfo::AsAnswer::Kind::Found;
  // The largest 32-bit number, ten digits, repeated as often as an answer may list origins.
  owner.asns.assign(asinfo::kMaxOriginAses, 4294967295u);
  owner.name = std::string(asinfo::kMaxRecordBytes, 'A');
  owner.prefix = std::string(kMaxAddressBytes, 'p');
  owner.country = "CN";
  for (const std::string& a : addresses) summary.Rounds->owners.emplace_back(a, owner);
  // If one of these lists were not full, the size measured below would not be that of the largest
  // report, and the comparison with the reader's limit would prove too little.
  ASSERT_EQ(summary.Rounds->view.hops.size(), static_cast<std::size_t>(kHops));
  ASSERT_EQ(summary.Rounds->view.hops[0].responders.size(), rounds::kMaxResponders);
  ASSERT_EQ(summary.Rounds->view.hops[0].samples.size(), rounds::kRecentSamples);
  ASSERT_EQ(summary.Rounds->view.events.size(), rounds::kMaxPathChanges);

  const std::string written = Json(c.run, summary);
  std::printf("largest rounds report: %zu bytes\n", written.size());
  // Ties the writer to the reader: raising a limit on lists or texts without raising
  // kMaxJsonReportBytes to match shows up here.
  EXPECT_LE(written.size(), report::kMaxJsonReportBytes);
  const report::ReadResult read = report::ReadJsonReport(written);
  ASSERT_TRUE(read.report) << read.error;
  EXPECT_EQ(Json(read.report->run, read.report->summary), written);
}

// Times as the reports write them, and nothing else.
TEST(RoundsReader, TimesAreReadStrictly) {
  using report::document::ParseUtc;
  struct Good {
    const char* text;
    // Passed on to ParseUtc, where it decides which of the two forms is required; the other one is
    // refused, as the two lists of bad texts show.
    bool withMs;
    std::int64_t msSinceEpoch;
  };
  // The first and last moments matter as much as the format: 1970 and the final second of 2200 are
  // read, while the second before and the second after are among the refused texts. 29 February is
  // read for 2024 and refused for 2023.
  const Good good[] = {
      {"2026-01-31T12:00:00Z", false, 1769860800000},    {"2026-01-31T12:00:00.250Z", true, 1769860800250},
      {"2024-02-29T23:59:59.999Z", true, 1709251199999}, {"1970-01-01T00:00:00Z", false, 0},
      {"2200-12-31T23:59:59Z", false, 7289654399000},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    const auto when = ParseUtc(g.text, g.withMs);
    ASSERT_TRUE(when);
    // Counted in milliseconds so that the fraction shows: the first two texts differ by .250 and
    // their numbers by 250.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count(), g.msSinceEpoch);
  }
  // Most entries are a good time with one thing wrong. "+026" keeps the width of a year, so a
  // number parser that takes a sign would let it through; second 60 is refused although it exists
  // as a leap second.
  const char* bad[] = {
      "",
      "2026-01-31T12:00:00",
      "2026-01-31T12:00:00z",
      "2026-01-31 12:00:00Z",
      " 2026-01-31T12:00:00Z",
      "2026-01-31T12:00:00Z ",
      "+026-01-31T12:00:00Z",
      "2026-1-31T12:00:00Z",
      "2026-01-31T12:00:0Z",
      "2026-13-01T12:00:00Z",
      "2026-00-01T12:00:00Z",
      "2026-01-00T12:00:00Z",
      "2023-02-29T12:00:00Z",
      "2026-04-31T12:00:00Z",
      "2026-01-31T24:00:00Z",
      "2026-01-31T12:60:00Z",
      "2026-01-31T12:00:60Z",
      "1969-12-31T23:59:59Z",
      "2201-01-01T00:00:00Z",
      "9999-12-31T23:59:59Z",
      "2026-01-31T12:00:00.250Z",  // milliseconds where whole seconds are written
  };
  for (const char* text : bad) EXPECT_FALSE(ParseUtc(text, false)) << text;
  // The fraction must be a point and exactly three digits. ".-25" has the right width, so counting
  // characters is not enough to refuse it.
  const char* badMs[] = {"2026-01-31T12:00:00Z", "2026-01-31T12:00:00.25Z", "2026-01-31T12:00:00.2500Z",
                         "2026-01-31T12:00:00,250Z", "2026-01-31T12:00:00.-25Z"};
  for (const char* text : badMs) EXPECT_FALSE(ParseUtc(text, true)) << text;
}

}  // namespace
