// A run that shows who runs each hop: the look-up against dnsmasq on loopback
// with a zone of the test's own (or a server that never answers), the routers
// and the destination scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "owners/AsLookup.h"
#include "tests/fakes/TestDnsServer.h"
#include "tests/trace/RoundsHost.h"
#include "tests/trace/RunFixture.h"
#include "trace/TraceRun.h"
#include "trace/rounds/RunRounds.h"

using namespace runtest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kZone = "as.test";

// The origin question of a loopback address a.b.c.d.
std::string OriginName(const std::string& dotted) {
  const auto address = asinfo::ParseAddress(dotted);
  return asinfo::OriginQueryName(*address, kZone);
}

std::string Txt(const std::string& name, const std::string& text) { return "txt-record=" + name + ",\"" + text + "\""; }

class AsRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    const std::string why = fakedns::DnsServer::Unusable();
    if (!why.empty()) GTEST_SKIP() << why;
    // Router 1 is known, router 2's answer is malformed, router 3 has no
    // record, router 4 sends nothing, the destination has two origins.
    server_ = std::make_unique<fakedns::DnsServer>(std::vector<std::string>{
        Txt(OriginName(RouterAt(1)), "64501 | 127.0.1.1/32 | ZZ | lab | 2026-12-01"),
        Txt("AS64501." + std::string(kZone), "64501 | ZZ | lab | 2026-12-01 | ROUTERS, ZZ"),
        Txt(OriginName(RouterAt(2)), "\\e[2J64502 | nonsense"),
        Txt(OriginName(kDestination), "64509 64510 | 127.0.0.0/24 | ZZ | lab | 2026-12-01"),
        Txt("AS64509." + std::string(kZone), "64509 | ZZ | lab | 2026-12-01 | TARGET-NET, ZZ"),
    });
    // Every question here is answered, at once: only a fault waits this long.
    lookup_ = std::make_unique<asinfo::AsLookup>(asinfo::AsLookup::Settings{kZone, server_->Address(), 30s});
  }

  std::unique_ptr<fakedns::DnsServer> server_;
  std::unique_ptr<asinfo::AsLookup> lookup_;
};

// Three routers, a silent hop, the destination.
void ScriptFiveHops() {
  fakeicmp::SetScript(1, {Reply(RouterAt(1), 7)});
  fakeicmp::SetScript(2, {Reply(RouterAt(2), 8)});
  fakeicmp::SetScript(3, {Reply(RouterAt(3), 9)});
  fakeicmp::SetScript(4, {Silence()});
  fakeicmp::SetScript(5, {Reply(kDestination, 5)});
}

TEST_F(AsRunTest, HopLinesEndWithWhoRunsTheHop) {
  ScriptFiveHops();
  Session plain;
  plain.view.hops = 5;
  plain.run.btnTraceClick();

  fakeicmp::Reset();
  ScriptFiveHops();
  Session s;
  s.view.hops = 5;
  s.view.owners = lookup_.get();
  s.run.btnTraceClick();

  // The same lines as without, with the hops that answered ending in their owner.
  const std::vector<std::string> suffixes = {"", "", " [AS64501 ROUTERS]", " [AS?]", " [AS?]", "",
                                             " [AS64509 TARGET-NET]", ""};
  ASSERT_EQ(s.view.lines.size(), plain.view.lines.size());
  ASSERT_EQ(s.view.lines.size(), suffixes.size());
  for (std::size_t i = 0; i < suffixes.size(); ++i) EXPECT_EQ(s.view.lines[i], plain.view.lines[i] + suffixes[i]);
  EXPECT_EQ(s.view.reads["owners"], 1);
  // The waits for the owners sleep as the waits for hops do: no spinning.
  EXPECT_LE(s.view.pumps, 2 * plain.view.pumps);

  const trace::Summary& summary = s.run.LastSummary();
  // The run asked who runs each hop, and its reports say which zone it asked.
  EXPECT_FALSE(s.run.LastSettings().asZone.empty());
  EXPECT_TRUE(plain.run.LastSettings().asZone.empty());
  ASSERT_EQ(summary.Hops.size(), 5u);
  ASSERT_TRUE(summary.Hops[0].As);
  EXPECT_EQ(summary.Hops[0].As->prefix, "127.0.1.1/32");
  EXPECT_EQ(summary.Hops[0].As->country, "ZZ");
  EXPECT_EQ(summary.Hops[3].As, std::nullopt);  // no answer, nothing to ask
  ASSERT_TRUE(summary.Hops[4].As);
  EXPECT_EQ(summary.Hops[4].As->asns, (std::vector<std::uint32_t>{64509, 64510}));
  for (const auto& hop : plain.run.LastSummary().Hops) EXPECT_EQ(hop.As, std::nullopt);
}

// A server that never answers: each hop line that shows an owner waits for its
// own look-up's timeout, then ends in " [AS?]", and the run completes.
TEST_F(AsRunTest, LookUpsWithoutAnswerEndTheirHopLinesWithTheTimeout) {
  ScriptFiveHops();
  Session plain;
  plain.view.hops = 5;
  plain.run.btnTraceClick();

  fakedns::SilentServer silent;
  asinfo::AsLookup lookup({kZone, silent.Address(), 300ms});
  fakeicmp::Reset();
  ScriptFiveHops();
  Session s;
  s.view.hops = 5;
  s.view.owners = &lookup;
  s.run.btnTraceClick();

  const std::vector<std::string> suffixes = {"", "", " [AS?]", " [AS?]", " [AS?]", "", " [AS?]", ""};
  ASSERT_EQ(s.view.lines.size(), suffixes.size());
  ASSERT_EQ(s.view.lines.size(), plain.view.lines.size());
  for (std::size_t i = 0; i < suffixes.size(); ++i) EXPECT_EQ(s.view.lines[i], plain.view.lines[i] + suffixes[i]);
  EXPECT_TRUE(s.run.LastSummary().Completed);
  const auto& hops = s.run.LastSummary().Hops;
  ASSERT_EQ(hops.size(), 5u);
  for (std::size_t hop : {0u, 1u, 2u, 4u}) {
    ASSERT_TRUE(hops[hop].As) << hop + 1;
    EXPECT_EQ(hops[hop].As->kind, asinfo::AsAnswer::Kind::Unknown) << hop + 1;
  }
  EXPECT_EQ(hops[3].As, std::nullopt);
  EXPECT_GE(lookup.QuestionsAsked(), 1);
}

TEST_F(AsRunTest, AddressesOfOneNetworkCostOneQuestionAcrossRuns) {
  for (int round = 0; round < 2; ++round) {
    fakeicmp::Reset();
    fakeicmp::SetScript(1, {Reply(RouterAt(1), 7)});
    fakeicmp::SetScript(2, {Reply(kDestination, 5)});
    Session s;
    s.view.hops = 2;
    s.view.owners = lookup_.get();
    s.run.btnTraceClick();
    ASSERT_EQ(s.view.lines.size(), 5u);
    EXPECT_TRUE(EndsWith(s.view.lines[2], " [AS64501 ROUTERS]")) << s.view.lines[2];
    EXPECT_TRUE(EndsWith(s.view.lines[3], " [AS64509 TARGET-NET]")) << s.view.lines[3];
  }
  // Router and destination: an origin and a name each, in the first run only.
  EXPECT_EQ(lookup_->QuestionsAsked(), 4);
}

std::map<std::string, asinfo::AsAnswer> OwnersOf(const trace::RoundsReport& report) {
  return {report.owners.begin(), report.owners.end()};
}

// Rounds: each address's owner is asked when it is first heard and shown once
// known, in the hop's report and the owners of every address heard.
TEST_F(AsRunTest, RoundsKnowWhoRunsEveryAddressHeard) {
  ScriptFiveHops();
  RoundsHost host;
  trace::TraceRun run(host, host);
  trace::Settings settings = RoundsOf(kDestinationName, 5, trace::kRoundsUntilCancelled);
  settings.owners = lookup_.get();
  settings.asZone = kZone;
  // The rounds go on until every owner is shown.
  bool ownersDuringRun = false;
  const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
  host.Watch(run, [&](const trace::RoundsProgress& progress) {
    if (progress.owners.size() == 4) ownersDuringRun = true;
    if (ownersDuringRun || std::chrono::steady_clock::now() > limit) run.Cancel();
  });
  run.Run(settings);

  const trace::Summary& summary = run.LastSummary();
  ASSERT_TRUE(summary.Rounds);
  const auto owners = OwnersOf(*summary.Rounds);
  // Every address that answered, and no other.
  ASSERT_EQ(owners.size(), 4u);
  EXPECT_EQ(owners.at(RouterAt(1)).asns, (std::vector<std::uint32_t>{64501}));
  EXPECT_EQ(owners.at(RouterAt(1)).name, "ROUTERS");
  EXPECT_EQ(owners.at(RouterAt(2)).kind, asinfo::AsAnswer::Kind::Unknown);
  EXPECT_EQ(owners.at(RouterAt(3)).kind, asinfo::AsAnswer::Kind::Unknown);
  EXPECT_EQ(owners.at(kDestination).asns, (std::vector<std::uint32_t>{64509, 64510}));
  EXPECT_TRUE(ownersDuringRun);
  ASSERT_EQ(summary.Hops.size(), 5u);
  ASSERT_TRUE(summary.Hops[0].As);
  EXPECT_EQ(asinfo::HopSuffix(*summary.Hops[0].As), " [AS64501 ROUTERS]");
  EXPECT_EQ(summary.Hops[3].As, std::nullopt);  // no answer, nothing to ask
  ASSERT_TRUE(summary.Hops[4].As);
  EXPECT_EQ(asinfo::HopSuffix(*summary.Hops[4].As), " [AS64509 TARGET-NET]");
}

// A look-up that gets no answer holds up no round, and a cancel does not wait
// for it; rounds that end wait for the outstanding look-ups within their own
// limit, and then show them as unknown.
TEST_F(AsRunTest, RoundsNeverWaitForOwnersBeforeTheirEnd) {
  fakedns::SilentServer silent;
  struct Case {
    const char* what;
    int rounds;
    std::chrono::milliseconds limit;
    bool cancel;
  };
  for (const Case& c : {Case{"cancelled", trace::kRoundsUntilCancelled, testwait::kLimit * 2, true},
                        Case{"to their end", 3, 300ms, false}}) {
    SCOPED_TRACE(c.what);
    ResetHelper();
    fakeicmp::SetScript(1, {Reply(RouterAt(1), 7)});
    fakeicmp::SetScript(2, {Reply(kDestination, 5)});
    asinfo::AsLookup lookup({kZone, silent.Address(), c.limit});
    RoundsHost host;
    trace::TraceRun run(host, host);
    trace::Settings settings = RoundsOf(kDestinationName, 2, c.rounds);
    settings.owners = &lookup;
    settings.asZone = kZone;
    bool wentOnWithoutOwners = false;
    host.Watch(run, [&](const trace::RoundsProgress& progress) {
      if (!c.cancel || run.CancelRequested()) return;
      if (progress.rounds.Hop(1).Stats().received >= 10 && progress.rounds.Hop(2).Stats().received >= 10) {
        wentOnWithoutOwners = progress.owners.empty();
        run.Cancel();
      }
    });
    run.Run(settings);

    const trace::Summary& summary = run.LastSummary();
    ASSERT_TRUE(summary.Rounds);
    ASSERT_EQ(summary.Hops.size(), 2u);
    if (c.cancel) {
      EXPECT_EQ(host.end.outcome, trace::Outcome::Cancelled);
      EXPECT_TRUE(wentOnWithoutOwners);
      // Not waited for: none had ended.
      EXPECT_TRUE(summary.Rounds->owners.empty());
      EXPECT_EQ(summary.Hops[0].As, std::nullopt);
    } else {
      EXPECT_TRUE(summary.Completed);
      const auto owners = OwnersOf(*summary.Rounds);
      ASSERT_EQ(owners.size(), 2u);
      for (const auto& [address, owner] : owners) EXPECT_EQ(owner.kind, asinfo::AsAnswer::Kind::Unknown) << address;
      ASSERT_TRUE(summary.Hops[1].As);
      EXPECT_EQ(asinfo::HopSuffix(*summary.Hops[1].As), " [AS?]");
    }
  }
}

}  // namespace
