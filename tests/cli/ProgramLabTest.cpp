// The built halvoro-trace tracing the lab's destination through its real
// routers: the CSV table, and each form written to a file with -o.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/Files.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

using clitest::FolderEntries;
using clitest::ReadFile;

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

class LabReport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.Made()); }

  // A trace of the lab's destination with names, two queries a hop.
  int Trace(std::vector<std::string> options, std::string* out, std::string* err) const {
    const lab::Facts& lab = lab::Get();
    std::vector<std::string> argv = {HALVORO_TRACE_BIN, "-m", std::to_string(lab.routers + 3), "-q", "2",
                                     "-w",              "1000", "-z", "0", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(lab.destName);
    return clitest::RunToEnd(argv, out, err);
  }

  clitest::TempFolder temp_;
  const std::string& folder_ = temp_.Path();
};

TEST_F(LabReport, CsvHasOneRowPerHopUpToTheDestination) {
  const lab::Facts& lab = lab::Get();
  std::string out, err;
  ASSERT_EQ(Trace({"--csv"}, &out, &err), 0) << err;
  std::vector<std::string> records = Split(out, "\r\n");
  ASSERT_EQ(records.back(), "") << "the table ends with CRLF";
  records.pop_back();
  const int destinationHop = lab.routers + 1;
  ASSERT_EQ(records.size(), static_cast<std::size_t>(1 + destinationHop)) << out;
  EXPECT_EQ(records[0], "hop,address,name,sent,received,lost,min,max,avg,message,responders");
  for (int hop = 1; hop <= destinationHop; ++hop) {
    SCOPED_TRACE(records[hop]);
    const std::vector<std::string> field = Split(records[hop], ",");
    ASSERT_EQ(field.size(), 11u);
    EXPECT_EQ(field[0], std::to_string(hop));
    EXPECT_EQ(field[3], "2");
    if (lab.IsSilent(hop)) {
      EXPECT_EQ(field[1], "");
      EXPECT_EQ(field[4], "0");
      EXPECT_EQ(field[9], "请求超时");
      EXPECT_EQ(field[10], "");
    } else {
      EXPECT_EQ(field[1], lab.AnswererAt(hop));
      EXPECT_EQ(field[2], lab.AnswererNameAt(hop));
      EXPECT_EQ(field[4], "2");
      EXPECT_EQ(field[9], "");
      // One router answered both queries.
      EXPECT_EQ(field[10].substr(0, field[10].rfind(' ')),
                lab.AnswererAt(hop) + " (" + lab.AnswererNameAt(hop) + ") 2");
    }
  }
}

TEST_F(LabReport, OutputFileTakesTheReportAndTheTerminalKeepsThePlainLines) {
  const lab::Facts& lab = lab::Get();
  const std::string text = folder_ + "/route.txt", json = folder_ + "/route.json";
  std::string out, err;
  ASSERT_EQ(Trace({"-o", text}, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("正在追踪路由到 " + lab.destName + " [" + lab.dest + "]\n", 0), 0u) << out;
  const std::string saved = ReadFile(text);
  EXPECT_EQ(saved.rfind("域名或地址: " + lab.destName + "\n目标地址: " + lab.dest + "\n", 0), 0u) << saved;
  const std::size_t body = saved.find("\n\n");
  ASSERT_NE(body, std::string::npos) << saved;
  // Another trace gives other times, so the lines are compared without them.
  const std::vector<std::string> printed = Split(out, "\n"), written = Split(saved.substr(body + 2), "\n");
  ASSERT_EQ(written.size(), printed.size()) << saved;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(written[i].substr(0, 4), printed[i].substr(0, 4));
    EXPECT_EQ(Split(written[i], " ms ").back(), Split(printed[i], " ms ").back());
  }

  ASSERT_EQ(Trace({"--json", "--output", json}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  const nlohmann::json doc = nlohmann::json::parse(ReadFile(json));
  EXPECT_EQ(doc["address"], lab.dest);
  EXPECT_EQ(doc["hops"].size(), static_cast<std::size_t>(lab.routers + 1));
  EXPECT_EQ(doc["completed"], true);
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"route.txt", "route.json"}));
}

TEST_F(LabReport, PathThatCannotBeWrittenSendsNothing) {
  const std::string blocker = folder_ + "/report";
  clitest::WriteFile(blocker, "a file where a folder should be");
  const lab::Counters before = lab::ReadCounters();
  std::string out, err;
  EXPECT_EQ(Trace({"--csv", "-o", blocker + "/route.csv"}, &out, &err), 1);
  EXPECT_EQ(err, "halvoro-trace: cannot write " + blocker + "/route.csv: Not a directory\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(lab::ReadCounters().icmpOutEchos, before.icmpOutEchos);
  EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"report"});
}

// A one-shot trace sends what its report needs and, beyond the destination's
// hop, only the first request of each hop: those go out together before
// anything is known, and the first answer from the destination ends the
// workers beyond it. The echo requests the client namespace sent say so.
TEST(LabOneShot, HopsBeyondTheDestinationSendOnlyTheirFirstRequest) {
  const lab::Facts& lab = lab::Get();
  constexpr int kHops = 30, kQueries = 10;
  const int destinationHop = lab.routers + 1;
  const lab::Counters before = lab::ReadCounters();
  std::string out, err;
  ASSERT_EQ(clitest::RunToEnd({HALVORO_TRACE_BIN, "-m", std::to_string(kHops), "-q", std::to_string(kQueries), "-z",
                               "100", "-w", "200", lab.dest},
                              &out, &err),
            0)
      << err;
  const long sent = lab::ReadCounters().icmpOutEchos - before.icmpOutEchos;
  // Two header lines, a line per hop up to the destination, the closing line.
  EXPECT_EQ(Split(out, "\n").size(), static_cast<std::size_t>(2 + destinationHop + 1 + 1)) << out;
  const long needed = static_cast<long>(destinationHop) * kQueries;
  const long beyond = kHops - destinationHop;
  std::printf("echo requests sent: %ld, needed %ld, hops beyond the destination %ld\n", sent, needed, beyond);
  EXPECT_GE(sent, needed);
  EXPECT_LE(sent * 10, 11 * (needed + beyond)) << sent;
}

// An international name is asked in its IDNA form: the lab's name service
// knows the destination as xn--bcher-kva (bücher) too.
TEST_F(LabReport, InternationalNameResolvesThroughItsIdnaForm) {
  const lab::Facts& lab = lab::Get();
  const std::string domain = lab.destName.substr(lab.destName.find('.') + 1);
  std::string out, err;
  ASSERT_EQ(clitest::RunToEnd({HALVORO_TRACE_BIN, "-m", std::to_string(lab.routers + 3), "-q", "1", "-w", "1000",
                               "-z", "0", "b\xc3\xbc" "cher." + domain},
                              &out, &err),
            0)
      << out << err;
  const std::vector<std::string> lines = clitest::Lines(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "正在追踪路由到 " + lab.destName + " [" + lab.dest + "]");
  EXPECT_EQ(lines.back(), "追踪已完成。");
}

}  // namespace

int main(int argc, char** argv) { return lab::RunAllTests(argc, argv); }
