// The reports of the terminal program after a whole run against the scripted
// helper: --csv on standard output, -o with each form, and report files that
// cannot be written (before the trace, and after it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/TraceProgram.h"
#include "report/Report.h"
#include "tests/cli/Files.h"
#include "tests/cli/TraceFixture.h"

namespace {

using clitest::CapturedOutput;
using clitest::FolderEntries;
using clitest::ReadFile;
using clitest::WriteFile;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

class ReportOutputTest : public clitest::TraceFixture {
 protected:
  void SetUp() override {
    TraceFixture::SetUp();
    ASSERT_TRUE(temp_.Made());
  }

  clitest::TempFolder temp_;
  const std::string& folder_ = temp_.Path();
};

TEST_F(ReportOutputTest, CsvTableTakesThePlaceOfTheLines) {
  cli::Options options = clitest::RouteOptions();
  options.csv = true;
  CapturedOutput out;
  cli::TraceProgram program(options, out.File());
  EXPECT_EQ(program.Run(), cli::kExitCompleted);
  EXPECT_EQ(out.Text(),
            "hop,address,name,sent,received,lost,min,max,avg,message,responders\r\n"
            "1,10.9.0.1,,2,2,0,1,1,1,,10.9.0.1 2 1/1/1\r\n"
            "2,10.9.0.2,,2,2,0,2,4,3,,10.9.0.2 2 2/4/3\r\n"
            "3,10.9.0.3,,2,2,0,3,3,3,,10.9.0.3 2 3/3/3\r\n");
}

// With -o every form goes to the file; the terminal keeps the lines only for
// the plain form, whose file has the header before the same lines.
TEST_F(ReportOutputTest, OutputFileTakesTheChosenForm) {
  struct Case {
    const char* name;
    bool json, csv;
    report::Format format;
  } cases[] = {
      {"route.txt", false, false, report::Format::Text},
      {"route.csv", false, true, report::Format::Csv},
      {"route.json", true, false, report::Format::Json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::Options options = clitest::RouteOptions();
    options.json = c.json;
    options.csv = c.csv;
    options.output = folder_ + "/" + c.name;
    CapturedOutput out, err;
    cli::TraceProgram program(options, out.File(), err.File());
    EXPECT_EQ(program.Run(), cli::kExitCompleted);
    EXPECT_EQ(err.Text(), "");
    const report::Summary summary = program.ReportSummary();
    EXPECT_EQ(ReadFile(options.output), report::Write(c.format, program.Description(), summary));
    EXPECT_EQ(out.Text(), c.format == report::Format::Text ? Joined(program.View().Lines()) : "");
  }
  const std::string text = ReadFile(folder_ + "/route.txt");
  EXPECT_EQ(text.rfind("域名或地址: dest.test\n目标地址: 10.9.0.3\n转发次数: 5\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n\n正在追踪路由到 dest.test [10.9.0.3]\n"), std::string::npos) << text;
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"route.txt", "route.csv", "route.json"}));
}

TEST_F(ReportOutputTest, ReplacedFileKeepsItsPermissions) {
  const std::string path = folder_ + "/route.csv";
  WriteFile(path, "an older report that is longer than the new one would be, by far: " + std::string(4096, 'x'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  cli::Options options = clitest::RouteOptions();
  options.csv = true;
  options.output = path;
  CapturedOutput out;
  cli::TraceProgram program(options, out.File());
  EXPECT_EQ(program.Run(), cli::kExitCompleted);
  EXPECT_EQ(ReadFile(path), report::CsvReport(program.Description(), program.ReportSummary()));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"route.csv"});
}

// A file in the way of a folder stops writes for root too. Found before the
// trace: nothing is probed, nothing is written, the reason is given.
TEST_F(ReportOutputTest, UnwritablePathEndsTheProgramBeforeTheTrace) {
  WriteFile(folder_ + "/plain", "a file, not a folder");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder_ + "/plain/route.csv", "Not a directory"},
      {folder_ + "/missing/route.csv", "No such file or directory"},
      {folder_, "Is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    fakeicmp::Reset();
    ScriptRoute();
    cli::Options options = clitest::RouteOptions();
    options.csv = true;
    options.output = path;
    CapturedOutput out, err;
    cli::TraceProgram program(options, out.File(), err.File());
    EXPECT_EQ(program.Run(), cli::kExitFailed);
    EXPECT_EQ(err.Text(), "halvoro-trace: cannot write " + path + ": " + reason + "\n");
    EXPECT_EQ(out.Text(), "");
    EXPECT_TRUE(program.View().Lines().empty());
    EXPECT_EQ(fakeicmp::GetCounters().created, 0);
  }
  EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"plain"});
}

// The folder is fine when the trace starts and gone when it ends: the trace's
// lines are on the terminal, the status says the report is missing.
TEST_F(ReportOutputTest, ReportThatCannotBeWrittenAfterTheTraceEndsWithStatusOne) {
  const std::string sub = folder_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // Hop 1 answers once released, so the run surely waits for it.
  fakeicmp::Outcome held = clitest::Answer("10.9.0.1", 1, platform::IP_TTL_EXPIRED_TRANSIT);
  held.hold = true;
  fakeicmp::SetScript(1, {held});
  cli::Options options = clitest::RouteOptions();
  options.output = sub + "/route.txt";
  CapturedOutput out, err;
  cli::TraceProgram program(options, out.File(), err.File());
  bool moved = false;
  program.View().SetBeforeWaitHook([&] {
    if (moved) return;
    moved = true;
    EXPECT_EQ(rename(sub.c_str(), (folder_ + "/moved").c_str()), 0);
    WriteFile(sub, "in the way");
    fakeicmp::ReleaseHeld();
  });
  EXPECT_EQ(program.Run(), cli::kExitFailed);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(program.Trace().LastSummary().Completed);
  EXPECT_EQ(out.Text(), Joined(program.View().Lines()));
  EXPECT_EQ(err.Text(), "halvoro-trace: cannot write " + options.output + ": Not a directory\n");
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"sub", "moved"}));
  EXPECT_TRUE(FolderEntries(folder_ + "/moved").empty());
}

}  // namespace

// A report of a run cancelled before its first hop (the second Ctrl+C during
// the resolution, say) still says that the owners were asked for: its columns
// and its zone come from the settings the run started with.
TEST_F(ReportOutputTest, ReportBeforeTheFirstHopCarriesTheOwnerFields) {
  cli::Options options = clitest::RouteOptions();
  options.asLookup = true;
  options.asZone = "as.lab.test";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "csv");
    options.json = json;
    options.csv = !json;
    CapturedOutput out;
    cli::TraceProgram program(options, out.File());
    const std::string report = program.ReportSoFar();
    if (!json) {
      EXPECT_EQ(report,
                "hop,address,name,sent,received,lost,min,max,avg,message,asn,as_name,prefix,country,responders\r\n");
    } else {
      const auto document = nlohmann::ordered_json::parse(report);
      EXPECT_EQ(document["settings"]["as_zone"], "as.lab.test");
      EXPECT_EQ(document["cancelled"], true);
      EXPECT_TRUE(document["hops"].empty());
    }
  }
}
