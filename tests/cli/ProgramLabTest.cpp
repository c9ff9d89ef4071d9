// The built halvoro-trace tracing the lab's destination through its real
// routers: the CSV table, and each form written to a file with -o.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/Files.h"
#include "tests/WaitLimit.h"
#include "tests/lab/LabFacts.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

using clitest::FolderEntries;
using clitest::ReadFile;

// The separators are dropped and empty parts kept: "a,,b" gives "a", "", "b", text that ends with
// the separator gives a last empty part, and empty text gives one empty part. The separator must
// not be empty, or the search would find the same place forever.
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
  // A fatal failure here keeps the test body from running, so no test works with a folder that was
  // not made.
  void SetUp() override { ASSERT_TRUE(temp_.Made()); }

  // A trace of the lab's destination with names, two queries a hop.
  int Trace(std::vector<std::string> options, std::string* out, std::string* err) const {
    const lab::Facts& lab = lab::Get();
    // The limit lies two hops beyond the destination, which is hop routers + 1: with 3 routers it
    // is 6 and the destination answers at 4. A trace that did not stop there by itself would show
    // as extra hops.
    std::vector<std::string> argv = {HALVORO_TRACE_BIN, "-m", std::to_string(lab.routers + 3), "-q", "2",
                                     "-w",              "1000", "-z", "0", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(lab.destName);
    return clitest::RunToEnd(argv, out, err);
  }

  clitest::TempFolder temp_;
  // Bound while the fixture is constructed, and members are initialised in the order of their
  // declaration, so temp_ has to stay above it.
  const std::string& folder_ = temp_.Path();
};

TEST_F(LabReport, CsvHasOneRowPerHopUpToTheDestination) {
  const lab::Facts& lab = lab::Get();
  std::string out, err;
  ASSERT_EQ(Trace({"--csv"}, &out, &err), 0) << err;
  // The CRLF after the last record leaves an empty last part, which is checked and then removed.
  // With 3 routers, 5 records remain: the header and hops 1 to 4, so records[hop] is the row of
  // that hop.
  std::vector<std::string> records = Split(out, "\r\n");
  ASSERT_EQ(records.back(), "") << "the table ends with CRLF";
  records.pop_back();
  const int destinationHop = lab.routers + 1;
  ASSERT_EQ(records.size(), static_cast<std::size_t>(1 + destinationHop)) << out;
  EXPECT_EQ(records[0], "hop,address,name,sent,received,lost,min,max,avg,message,responders");
  for (int hop = 1; hop <= destinationHop; ++hop) {
    SCOPED_TRACE(records[hop]);
    // A plain split knows no CSV quoting: a comma inside a field would raise the count above 11
    // and stop the test before the fields are indexed.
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
  // The first blank line ends the file's heading; what follows it should match the terminal's
  // lines.
  const std::size_t body = saved.find("\n\n");
  ASSERT_NE(body, std::string::npos) << saved;
  // Another trace gives other times, so the lines are compared without them.
  const std::vector<std::string> printed = Split(out, "\n"), written = Split(saved.substr(body + 2), "\n");
  // Equal counts are required first, since the loop uses one index for both lists.
  ASSERT_EQ(written.size(), printed.size()) << saved;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(written[i].substr(0, 4), printed[i].substr(0, 4));
    // Only the text after the last " ms " is compared; a line without it, such as the closing one,
    // comes back from Split whole and is compared in full.
    EXPECT_EQ(Split(written[i], " ms ").back(), Split(printed[i], " ms ").back());
  }

  ASSERT_EQ(Trace({"--json", "--output", json}, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  const nlohmann::json doc = nlohmann::json::parse(ReadFile(json));
  EXPECT_EQ(doc["address"], lab.dest);
  EXPECT_EQ(doc["hops"].size(), static_cast<std::size_t>(lab.routers + 1));
  EXPECT_EQ(doc["completed"], true);
  // The exact set also shows that no temporary file stays beside the two reports.
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"route.txt", "route.json"}));
}

TEST_F(LabReport, PathThatCannotBeWrittenSendsNothing) {
  // A regular file in the place of a folder makes the path fail for root too, whom permission bits
  // would not stop.
  const std::string blocker = folder_ + "/report";
  clitest::WriteFile(blocker, "a file where a folder should be");
  const lab::Counters before = lab::ReadCounters();
  std::string out, err;
  EXPECT_EQ(Trace({"--csv", "-o", blocker + "/route.csv"}, &out, &err), 1);
  EXPECT_EQ(err, "halvoro-trace: cannot write " + blocker + "/route.csv: Not a directory\n");
  EXPECT_EQ(out, "");
  // An unchanged count of echo requests shows that the path was refused before the first probe,
  // not after the trace.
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
  // What follows the first dot; a name without a dot would be kept whole, as npos + 1 wraps to 0.
  const std::string domain = lab.destName.substr(lab.destName.find('.') + 1);
  std::string out, err;
  // The literal is in two pieces because a hex escape takes every hex digit after it: the "c" of
  // "cher" would become part of \xbc.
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

// A limit of open files that leaves too few descriptors for every hop: the
// hops without one are still reported, each with why, and the run is a
// failure, in its report and on standard error. A soft limit alone is raised
// to the hard one at the start, and then every hop is probed. In rounds one
// socket serves every hop, so the same low limit is enough for all of them.
// The address has no route beyond the last router, so that no hop ends the
// report early.
TEST(LabOpenFiles, HopsBeyondTheLimitAreReportedAndFailTheRun) {
  const lab::Facts& lab = lab::Get();
  constexpr int kHops = 60;
  struct Case {
    const char* limit;  // soft:hard
    const char* rounds;
    bool probedAll;
  };
  for (const Case c : {Case{"48:48", "0", false}, Case{"48:48", "2", true}, Case{"48:4096", "0", true},
                       Case{"48:4096", "2", true}}) {
    SCOPED_TRACE(std::string(c.limit) + " rounds " + c.rounds);
#if defined(__SANITIZE_ADDRESS__)
    // Out of descriptors, the undefined-behaviour checks of that build cannot
    // check a call (their check of a pointer opens a pipe) and take the
    // failure for a fault of the program.
    if (!c.probedAll) continue;
#endif
    std::vector<std::string> argv = {"/usr/bin/prlimit", std::string("--nofile=") + c.limit, "--", HALVORO_TRACE_BIN,
                                     "-m", std::to_string(kHops), "-q", "1", "-w", "300", "-z", "0", "--json"};
    if (std::string(c.rounds) != "0") argv.insert(argv.end(), {"-c", c.rounds});
    argv.push_back(lab.noRouteAddress);
    std::string out, err;
    const int status = clitest::RunToEnd(argv, &out, &err);
    const nlohmann::json doc = nlohmann::json::parse(out);
    ASSERT_EQ(doc["hops"].size(), static_cast<std::size_t>(kHops)) << err;
    int unprobed = 0;
    for (const auto& hop : doc["hops"]) {
      if (hop["sent"] != 0) continue;
      ++unprobed;
      EXPECT_EQ(hop["message"].get<std::string>().rfind("Unable to get ping handle (", 0), 0u) << hop.dump();
    }
    if (c.probedAll) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(unprobed, 0);
      EXPECT_EQ(doc["completed"], true);
      EXPECT_EQ(doc["failed"], false);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_GT(unprobed, 0);
      EXPECT_EQ(doc["completed"], false);
      EXPECT_EQ(doc["failed"], true);
      EXPECT_EQ(doc["error"].get<std::string>().rfind("Unable to get ping handle (", 0), 0u) << doc["error"];
      EXPECT_NE(err.find(" hops could not be probed (the first: hop "), std::string::npos) << err;
    }
  }
}

namespace {

// A name server in the lab's client namespace that takes questions and never
// answers, at port 53 of a loopback address of its own, as the system's
// resolver asks.
class SilentNameServer {
 public:
  static constexpr const char* kAddress = "127.0.0.153";
  SilentNameServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, kAddress, &address.sin_addr);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentNameServer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool Bound() const { return bound_; }
  // True once a question has come (it stays unanswered); false when none
  // came within `limitSeconds` (0: none has come so far).
  bool Asked(int limitSeconds) const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, limitSeconds * 1000) == 1;
  }
  // Takes every question that has come (and answers none).
  void Drain() const {
    char question[512];
    while (recv(fd_, question, sizeof question, MSG_DONTWAIT) >= 0) {
    }
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The built program with `arguments`, in a mount namespace of its own whose
// resolver asks only the silent server, and waits a very long time for it.
std::vector<std::string> WithSilentNames(const std::string& resolvConf, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
                                   "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolvConf,
                                   HALVORO_TRACE_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

// A name server that never answers holds up the run while the destination's
// name is asked (an address text's reverse name for the header, with or
// without -r, as a name's address), and a Ctrl+C ends that wait at once,
// before any hop: the question is asked beside the run, not on its thread.
TEST(LabNames, OnlyNamesTheRunNeedsAreAwaitedAndACancelEndsTheWait) {
  const lab::Facts& lab = lab::Get();
  SilentNameServer server;
  ASSERT_TRUE(server.Bound()) << SilentNameServer::kAddress << ":53";
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  // glibc's longest wait for each try, and its most tries: minutes per question.
  const std::string resolvConf = temp.Path() + "/resolv.conf";
  clitest::WriteFile(resolvConf,
                     std::string("nameserver ") + SilentNameServer::kAddress + "\noptions timeout:30 attempts:5\n");
  const std::vector<std::string> trace = {"-m", "8", "-q", "1", "-w", "300", "-z", "0"};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string host;
  };
  const Case cases[] = {
      {"address text", {}, lab.dest},
      {"address text, -r", {"-r"}, lab.dest},
      {"name", {}, lab.destName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = trace;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(c.host);
    clitest::ChildProcess child(WithSilentNames(resolvConf, arguments));
    ASSERT_TRUE(server.Asked(testwait::kLimitSeconds)) << child.Err();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(testwait::kLimitSeconds), 130) << child.Err();
    EXPECT_EQ(child.Out(), "");
    server.Drain();
  }
}
