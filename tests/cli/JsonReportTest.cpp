// The --json document: its shape after a real run through the scripted
// helper, and texts that need escaping.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "cli/InterruptWatcher.h"
#include "cli/TraceProgram.h"
#include "tests/cli/TraceFixture.h"

namespace {

using clitest::CapturedOutput;
using nlohmann::json;

// A test builds its options with Route() and passes them to RunJson(), which hands back the parsed
// document and leaves the raw text and two clock readings in the members for checks that parsing
// would lose. CancelledRunSaysSo runs the program itself, because it must reach the view before
// Run().
class JsonReportTest : public clitest::TraceFixture {
 protected:
  // Runs with --json; the output must be one JSON document and nothing else.
  json RunJson(cli::Options options, int expectedStatus) {
    options.json = true;
    CapturedOutput out;
    cli::TraceProgram program(options, out.File());
    // The two readings bracket the run, so the start time in the document can be checked without
    // being known beforehand.
    before_ = std::chrono::system_clock::now();
    EXPECT_EQ(program.Run(), expectedStatus);
    after_ = std::chrono::system_clock::now();
    text_ = out.Text();
    return json::parse(text_);  // throws (and fails the test) on anything else
  }

  // A hop more than the route's and a shorter wait for each query.
  static cli::Options Route(std::string host = "dest.test") {
    cli::Options o = clitest::RouteOptions(std::move(host));
    o.hops = 6;
    o.timeout = 50;
    return o;
  }

  // Filled by RunJson() alone; a test that runs the program itself must not read them.
  std::chrono::system_clock::time_point before_, after_;
  std::string text_;
};

TEST_F(JsonReportTest, DocumentOfACompletedRun) {
  // Hop 2 never answers: its entry carries the reason and no address.
  fakeicmp::Outcome silent;
  // The one scripted outcome serves both queries of the hop, hence received 0 and lost 2 below.
  silent.reply = false;
  silent.error = platform::IP_REQ_TIMED_OUT;
  fakeicmp::SetScript(2, {silent});
  json doc = RunJson(Route(), cli::kExitCompleted);

  EXPECT_EQ(doc["host"], "dest.test");
  EXPECT_EQ(doc["resolved"], true);
  EXPECT_EQ(doc["name"], "dest.test");
  EXPECT_EQ(doc["address"], clitest::kDestination);
  // The whole object is compared, so a setting added to or dropped from the document fails here
  // until this list follows.
  EXPECT_EQ(doc["settings"],
            json({{"hops", 6},
                  {"queries", 2},
                  {"timeout_ms", 50},
                  {"wait_ms", 0},
                  {"resolve_names", false},
                  {"flows", "one"}}));
  EXPECT_EQ(doc["reached_destination"], true);
  EXPECT_EQ(doc["completed"], true);
  EXPECT_EQ(doc["cancelled"], false);
  EXPECT_EQ(doc["failed"], false);
  EXPECT_TRUE(doc["error"].is_null());

  const std::string start = doc["start"];
  ASSERT_TRUE(std::regex_match(start, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << start;
  // Zeroed first, because strptime leaves alone the fields its format does not name. timegm then
  // reads them as UTC, matching the final Z; mktime would apply the local time zone.
  std::tm parts{};
  strptime(start.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  const auto when = std::chrono::system_clock::from_time_t(timegm(&parts));
  EXPECT_LE(when, after_);
  // The document holds whole seconds: a run begun at 12:00:05.7 writes 12:00:05, which is before
  // before_. Hence the lower bound is cut to its second, while the upper one needs no rounding.
  EXPECT_GE(when, std::chrono::floor<std::chrono::seconds>(before_));

  // The destination answers at hop 3, so the list ends there although six hops are allowed. The
  // size is asserted first because indexing a non-const json array past its end adds nulls instead
  // of failing.
  ASSERT_EQ(doc["hops"].size(), 3u);
  const json& first = doc["hops"][0];
  EXPECT_EQ(first["hop"], 1);
  EXPECT_EQ(first["sent"], 2);
  EXPECT_EQ(first["received"], 2);
  EXPECT_EQ(first["lost"], 0);
  EXPECT_EQ(first["address"], "10.9.0.1");
  EXPECT_EQ(first["name"], "");
  for (const char* key : {"min", "max", "avg"}) EXPECT_EQ(first[key], 1) << key;
  EXPECT_EQ(first["responders"],
            json::parse(R"([{"address": "10.9.0.1", "name": "", "received": 2, "min": 1, "max": 1, "avg": 1}])"));

  const json& silentHop = doc["hops"][1];
  EXPECT_EQ(silentHop["hop"], 2);
  EXPECT_EQ(silentHop["received"], 0);
  EXPECT_EQ(silentHop["lost"], 2);
  // Without replies the times are 0, not null; only received and message tell this from a fast
  // hop.
  EXPECT_EQ(silentHop["max"], 0);
  ASSERT_TRUE(silentHop["message"].is_string());
  EXPECT_FALSE(silentHop["message"].get<std::string>().empty());
  EXPECT_EQ(silentHop["responders"], json::array());

  EXPECT_EQ(doc["hops"][2]["address"], clitest::kDestination);
  EXPECT_EQ(doc["hops"][2]["hop"], 3);
  // No report lines before the document.
  EXPECT_EQ(text_.front(), '{');
}

TEST_F(JsonReportTest, UnresolvedHostKeepsItsTextExactly) {
  // Quotes, a backslash, control characters, Chinese text and bytes that are
  // not UTF-8: the document stays valid JSON and keeps what it can.
  const std::string valid = "a \"b\"\\c\x01\n\t追踪/";
  // A failed look-up still yields a whole document: name and address are null, and hops is an
  // empty array rather than null.
  json doc = RunJson(Route(valid), cli::kExitFailed);
  EXPECT_EQ(doc["host"], valid);
  EXPECT_EQ(doc["resolved"], false);
  EXPECT_TRUE(doc["name"].is_null());
  EXPECT_TRUE(doc["address"].is_null());
  EXPECT_EQ(doc["hops"], json::array());
  EXPECT_EQ(doc["completed"], false);

  // Neither byte can occur in UTF-8. Each becomes its own U+FFFD (EF BF BD), so two stand between
  // x and y. The y also ends the hex escape; a hex digit there would be read as part of it.
  json broken = RunJson(Route("x\xff\xfey"), cli::kExitFailed);
  EXPECT_EQ(broken["host"], "x\xEF\xBF\xBD\xEF\xBF\xBDy");
}

TEST_F(JsonReportTest, HopNamesAreEscaped) {
  const std::string odd = "gw\"1\\.test\x07";
  names_.AddReverse("10.9.0.1", odd);
  cli::Options options = Route();
  options.resolve = true;
  json doc = RunJson(options, cli::kExitCompleted);
  ASSERT_GE(doc["hops"].size(), 1u);
  EXPECT_EQ(doc["hops"][0]["name"], odd);
  EXPECT_EQ(doc["settings"]["resolve_names"], true);
}

TEST_F(JsonReportTest, FailureCarriesTheErrorText) {
  fakeicmp::FailCreate(true);
  json doc = RunJson(Route(), cli::kExitFailed);
  EXPECT_EQ(doc["failed"], true);
  ASSERT_TRUE(doc["error"].is_string());
  EXPECT_NE(doc["error"].get<std::string>().find("Unable to get ping handle"), std::string::npos)
      << doc["error"];
  EXPECT_EQ(doc["completed"], false);
  EXPECT_EQ(doc["cancelled"], false);
}

TEST_F(JsonReportTest, CancelledRunSaysSo) {
  fakeicmp::Outcome held = clitest::Answer("10.9.0.1", 1, platform::IP_TTL_EXPIRED_TRANSIT);
  // Keeps hop 1 unanswered until ReleaseHeld(), so the interrupt arrives while the trace is
  // certainly under way.
  held.hold = true;
  fakeicmp::SetScript(1, {held});
  cli::Options options = Route();
  options.json = true;
  CapturedOutput out;
  cli::TraceProgram program(options, out.File());
  cli::TerminalView& view = program.View();
  // The hook may run many times and takes its state from the view: it does nothing before two
  // lines exist, then interrupts, and releases the reply only once a press has been handled.
  // Released earlier, the reply could let the trace go on as if nobody had interrupted it.
  view.SetBeforeWaitHook([&view] {
    if (view.Lines().size() < 2) return;  // the destination is still being looked up
    if (view.PressesHandled() == 0) view.Interrupt();
    else fakeicmp::ReleaseHeld();
  });
  // The exit status reports the interrupt, yet the document is still written, with the hop that
  // was in progress.
  EXPECT_EQ(program.Run(), cli::kInterruptExitCode);
  json doc = json::parse(out.Text());
  EXPECT_EQ(doc["cancelled"], true);
  EXPECT_EQ(doc["completed"], false);
  EXPECT_EQ(doc["failed"], false);
  ASSERT_EQ(doc["hops"].size(), 1u);
  EXPECT_EQ(doc["hops"][0]["hop"], 1);
}

}  // namespace
