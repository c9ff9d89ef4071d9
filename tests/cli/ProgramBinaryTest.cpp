// The built halvoro-trace as a user meets it: --help against the man page,
// wrong command lines, and Ctrl+C during a real trace of the loopback address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/Files.h"
#include "tests/WaitLimit.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif
#ifndef HALVORO_MAN_PAGE
#error "HALVORO_MAN_PAGE must name the man page source"
#endif

namespace {

const std::string kProgram = HALVORO_TRACE_BIN;

// Options with the numbers of their description (range and default), from
// the option lines of --help: "  -m, --hops N   ..., 1-255 (default 30)".
std::map<std::string, std::vector<std::string>> HelpOptions(const std::string& help) {
  std::map<std::string, std::vector<std::string>> options;
  std::istringstream lines(help);
  std::string line;
  const std::regex optionLine(R"(^\s+(-[a-zA-Z], )?(--[a-z][a-z-]*)\b(.*)$)");
  const std::regex number(R"(\d+)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, optionLine)) continue;
    std::vector<std::string> numbers;
    std::string rest = m[3];
    for (std::sregex_iterator i(rest.begin(), rest.end(), number), e; i != e; ++i) numbers.push_back(i->str());
    options[m[2]] = numbers;
    if (m[1].matched) options[m[1].str().substr(0, 2)] = numbers;
  }
  return options;
}

// The same from the OPTIONS section of the man page: each ".TP" entry's tag
// line names the option, the lines up to the next entry describe it.
std::map<std::string, std::vector<std::string>> ManOptions(const std::string& man) {
  std::map<std::string, std::vector<std::string>> options;
  auto start = man.find(".SH OPTIONS");
  auto end = man.find("\n.SH", start + 1);
  std::istringstream lines(man.substr(start, end - start));
  std::string line;
  std::vector<std::string> current;
  bool tagNext = false;
  // Long names may hold escaped hyphens: \-\-as\-lookup.
  const std::regex name(R"(\\-(\\-[a-z](?:[a-z]|\\-)*|[a-zA-Z])\b)");
  const std::regex number(R"(\d+)");
  while (std::getline(lines, line)) {
    if (line == ".TP") {
      current.clear();
      tagNext = true;
      continue;
    }
    if (tagNext) {
      tagNext = false;
      for (std::sregex_iterator i(line.begin(), line.end(), name), e; i != e; ++i) {
        std::string option = std::regex_replace(i->str(), std::regex(R"(\\-)"), "-");
        current.push_back(option);
        options[option];
      }
      continue;
    }
    if (line.rfind(".PP", 0) == 0) current.clear();
    for (const auto& option : current)
      for (std::sregex_iterator i(line.begin(), line.end(), number), e; i != e; ++i)
        options[option].push_back(i->str());
  }
  return options;
}

TEST(ProgramBinary, HelpAndManPageNameTheSameOptionsWithTheSameNumbers) {
  std::string help;
  ASSERT_EQ(clitest::RunToEnd({kProgram, "--help"}, &help, nullptr), 0);
  auto fromHelp = HelpOptions(help);
  auto fromMan = ManOptions(clitest::ReadFile(HALVORO_MAN_PAGE));
  ASSERT_GE(fromHelp.size(), 8u) << help;

  std::set<std::string> helpNames, manNames;
  for (const auto& [option, numbers] : fromHelp) helpNames.insert(option);
  for (const auto& [option, numbers] : fromMan) manNames.insert(option);
  EXPECT_EQ(helpNames, manNames);
  for (const auto& [option, numbers] : fromHelp) {
    if (fromMan.count(option)) {
      EXPECT_EQ(numbers, fromMan[option]) << option;
    }
  }
}

TEST(ProgramBinary, VersionNamesTheProgram) {
  std::string out;
  ASSERT_EQ(clitest::RunToEnd({kProgram, "--version"}, &out, nullptr), 0);
  EXPECT_EQ(out.rfind("halvoro-trace ", 0), 0u) << out;
}

struct WrongLine {
  std::vector<std::string> args;
  std::string message;
};

TEST(ProgramBinary, WrongCommandLinesExitWithTwoAndAHint) {
  const std::vector<WrongLine> cases = {
      {{}, "missing HOST"},
      {{"a", "b"}, "unexpected argument"},
      {{"--bogus", "a"}, "--bogus"},
      {{"-m", "0", "a"}, "-m/--hops must be a whole number from 1 to 255"},
      {{"-q", "12x", "a"}, "-q/--queries must be a whole number from 1 to 100"},
      {{"--timeout=10000", "a"}, "-w/--timeout must be a whole number from 0 to 9999"},
      {{"-z", "", "a"}, "-z/--wait must be a whole number from 0 to 10000"},
      {{"--csv", "--json", "a"}, "--csv and --json exclude each other"},
      {{"-4", "-6", "a"}, "-4 and -6 exclude each other"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(clitest::RunToEnd(argv, &out, &err), 2) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
}

// A real trace of 127.0.0.1: hop 1 is the destination. Each query is
// followed by a long pause, so that a Ctrl+C after the first requests comes
// while hop 1 is probed.
// The program runs in a network namespace of its own, whose only interface is
// its loopback: nothing it sends, name queries included, can leave it.
class LoopbackTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (clitest::RunToEnd({"/usr/bin/unshare", "-n", "/bin/true"}, nullptr, nullptr) != 0) {
      GTEST_SKIP() << "cannot make a private network namespace (needs root and unshare)";
    }
  }
  // True when the trace has written its header lines; false when the test
  // was skipped or failed meanwhile.
  // Silent: the namespace answers no echo request, so every hop is silent.
  bool Start(const std::vector<std::string>& options, bool silent = false) {
    StartChild(options, silent);
    return child_ && !IsSkipped() && !HasFailure();
  }
  // The program with these options tracing 127.0.0.1 in a namespace of its own.
  static std::vector<std::string> Argv(const std::vector<std::string>& options, bool silent = false) {
    const std::string setUp = silent ? "ip link set lo up && echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all && "
                                     : "ip link set lo up && ";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                                     setUp + "exec \"$0\" \"$@\"", kProgram};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    return argv;
  }
  void StartChild(const std::vector<std::string>& options, bool silent = false) {
    child_ = std::make_unique<clitest::ChildProcess>(Argv(options, silent));
    if (!child_->WaitForOutput("\n", testwait::kLimitSeconds)) {
      FAIL() << "no output: " << child_->Err();
    }
    if (child_->Out().find("错误创建 Ping(") != std::string::npos) {
      GTEST_SKIP() << "no ICMP socket here: " << child_->Out();
    }
    ASSERT_TRUE(child_->WaitForOutput("次转发\n", testwait::kLimitSeconds)) << child_->Out();
  }
  // A press during the creation of the workers ends the run before hop 1.
  // Every worker sends its first request the moment it exists, so once the
  // namespace has sent one per hop they all exist, and a press is seen while
  // hop 1 is awaited. (A count of threads would not do: a sanitizer's own
  // threads count as well.)
  void WaitForWorkers(int hops) const {
    ASSERT_TRUE(child_->WaitForEchoRequests(hops, testwait::kLimitSeconds)) << child_->Out();
  }
  std::unique_ptr<clitest::ChildProcess> child_;
};

TEST_F(LoopbackTrace, CtrlCReportsTheHopBeingWaitedForAndExitsWith130) {
  // Hop 1 ends 5 s after its request: time enough for the press, however
  // loaded the machine.
  if (!Start({"-m", "3", "-q", "1", "-w", "1000", "-z", "5000"})) return;
  WaitForWorkers(3);
  child_->Signal(SIGINT);
  EXPECT_EQ(child_->Wait(testwait::kLimitSeconds), 130);
  const std::string& out = child_->Out();
  EXPECT_NE(out.find("\n  1 最小="), std::string::npos) << out;
  EXPECT_NE(out.find(" 127.0.0.1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("追踪已完成。"), std::string::npos) << out;
}

// A silent hop being waited for: each of its 100 requests would wait 10 s and
// pause 10 s after, far beyond the test's limit. One Ctrl+C asks it to end
// now: it is still reported, as a hop without answers, with no closing line
// and no later hop, and the program ends with 130.
TEST_F(LoopbackTrace, CtrlCWithASilentHopEndsAtOnceAndReportsThatHop) {
  if (!Start({"-m", "2", "-q", "100", "-w", "9999", "-z", "10000"}, true)) return;
  WaitForWorkers(2);
  child_->Signal(SIGINT);
  EXPECT_EQ(child_->Wait(testwait::kLimitSeconds), 130);
  const std::vector<std::string> lines = clitest::Lines(child_->Out());
  ASSERT_EQ(lines.size(), 3u) << child_->Out();
  EXPECT_EQ(lines[1], "超过最大值 2 次转发");
  // Its message is empty, or a timeout's should its first request have
  // timed out before the press.
  EXPECT_EQ(lines[2].rfind("  1 最小=   0 ms 最大=   0 ms 平均=   0 ms ", 0), 0u) << lines[2];
  EXPECT_EQ(child_->Err(), "");
}

// A report file on a full file system: the trace runs (the check before it
// finds the folder writable), the write fails, and the older report is left
// exactly as it was, with no part of the new one beside it. A tmpfs of two
// pages, one taken by the older report and one by a filler, in a mount
// namespace of the child's own.
TEST(ProgramBinary, FullDiskLeavesTheOlderReportAsItWas) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  const std::string& folder = temp.Path();
  const std::string script =
      "ip link set lo up && mount -t tmpfs -o size=8k halvoro \"$1\" && printf older > \"$1/route.json\" && "
      "head -c 4096 /dev/zero > \"$1/fill\" || exit 77; "
      "\"$0\" --json -o \"$1/route.json\" -m 2 -q 1 -w 1000 -z 0 127.0.0.1; echo \"status $?\"; "
      "ls -A \"$1\"; cat \"$1/route.json\"";
  std::string out, err;
  const int status =
      clitest::RunToEnd({"/usr/bin/unshare", "-n", "-m", "/bin/sh", "-c", script, kProgram, folder}, &out, &err);
  if (status == 77 || status == 1) GTEST_SKIP() << "no private mount and network namespace here: " << err;
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(out, "status 1\nfill\nroute.json\nolder");
  EXPECT_EQ(err, "halvoro-trace: cannot write " + folder + "/route.json: No space left on device\n");
}

// -o to every kind of name the shell writes to: standard output through its
// names while it is a pipe, and a pipe of bash's process substitution; and
// as a normal user, a write-protected file is refused before the trace, the
// way `>` refuses it, and left as it was.
TEST(ProgramBinary, ReportFileGoesWhereTheShellWouldWrite) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  const std::string trace = " --json -m 1 -q 1 -w 1000 -z 0 127.0.0.1";
  struct Case {
    const char* what;
    std::string script;  // $0 the program, $1 the folder
    std::string out;     // what the script prints after the report, if anything
  };
  const std::vector<Case> cases = {
      {"/dev/stdout", "\"$0\" -o /dev/stdout" + trace + " | cat", ""},
      {"/proc/self/fd/1", "\"$0\" -o /proc/self/fd/1" + trace + " | cat", ""},
      {"/dev/stderr", "\"$0\" -o /dev/stderr" + trace + " 2>&1 | cat", ""},
      {"process substitution", "\"$0\" -o >(cat > \"$1/piped\")" + trace + "; wait; cat \"$1/piped\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    const int status = clitest::RunToEnd(
        {"/usr/bin/unshare", "-n", "/bin/bash", "-c", "ip link set lo up || exit 77; " + c.script, kProgram,
         temp.Path()},
        &out, &err);
    if (status == 77 || (status == 1 && err.find("unshare") != std::string::npos))
      GTEST_SKIP() << "no private network namespace here: " << err;
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    if (out.find("错误创建 Ping(") != std::string::npos) GTEST_SKIP() << "no ICMP socket here";
    const auto document = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << out;
    EXPECT_EQ(document["address"], "127.0.0.1");
    EXPECT_EQ(document["completed"], true);
  }

  if (geteuid() != 0) return;
  const std::string file = temp.Path() + "/ro.txt";
  clitest::WriteFile(file, "older");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(chown(temp.Path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  std::string out, err;
  const int status = clitest::RunToEnd({"/usr/bin/unshare", "-n", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        kProgram, "-o", file, "-m", "1", "-q", "1", "-w", "100", "127.0.0.1"},
                                       &out, &err);
  if (status == 127 || err.find("setpriv") != std::string::npos) GTEST_SKIP() << "cannot run as nobody: " << err;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "") << "refused before the trace";
  EXPECT_EQ(err, "halvoro-trace: cannot write " + file + ": Permission denied\n");
  EXPECT_EQ(clitest::ReadFile(file), "older");
}

// -o through the program's own standard output keeps what the shell made of
// it: under `>>` the report is appended to the log, after `>` and a line
// before it goes after that line; nothing of the log is lost.
TEST(ProgramBinary, ReportThroughStandardOutputKeepsTheLog) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  const std::string trace = " --json -m 1 -q 1 -w 1000 -z 0 127.0.0.1";
  const std::string script =
      "ip link set lo up || exit 77; log=\"$1/log.jsonl\"; printf 'older\\n' > \"$log\"; "
      "\"$0\" -o /dev/stdout" + trace + " >> \"$log\" && \"$0\" -o /proc/self/fd/1" + trace + " >> \"$log\" && "
      "{ echo first; \"$0\" -o /dev/fd/1" + trace + "; } > \"$1/one.json\" && cat \"$log\" \"$1/one.json\"";
  std::string out, err;
  const int status =
      clitest::RunToEnd({"/usr/bin/unshare", "-n", "/bin/sh", "-c", script, kProgram, temp.Path()}, &out, &err);
  if (status == 77 || (status == 1 && err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no private network namespace here: " << err;
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  std::istringstream in(out);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "older");
  // Two documents, then "first" and the third.
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = rest.find("\nfirst\n");
  ASSERT_NE(first, std::string::npos) << out;
  int documents = 0;
  for (std::size_t at = 0; (at = rest.find("\"host\"", at)) != std::string::npos; ++at) ++documents;
  EXPECT_EQ(documents, 3) << out;
  EXPECT_NE(rest.find("\"host\"", first), std::string::npos) << "the third after its line: " << out;
}

// -o to a named pipe that nobody reads is refused before the trace, as a file
// that cannot be written is, instead of the program waiting after the trace.
TEST(ProgramBinary, NamedPipeWithoutAReaderIsRefusedBeforeTheTrace) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  const std::string fifo = temp.Path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string out, err;
  const int status = clitest::RunToEnd(
      {"/usr/bin/unshare", "-n", kProgram, "-o", fifo, "-m", "1", "-q", "1", "-w", "100", "127.0.0.1"}, &out, &err);
  if (status == 1 && err.find("unshare") != std::string::npos) GTEST_SKIP() << "no private network namespace: " << err;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "") << "refused before the trace";
  EXPECT_EQ(err, "halvoro-trace: cannot write " + fifo + ": the FIFO has no reader\n");
}

// The UDP datagrams the network namespace of process `pid` has sent, or -1.
long UdpDatagramsSent(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/net/snmp");
  std::string names, values;
  while (std::getline(in, names)) {
    if (names.rfind("Udp: ", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutDatagrams") return std::stol(value);
  }
  return -1;
}

// A trace whose one Ctrl+C cannot end it at once: the run waits for the name
// service, which here never answers (its server's address is routed into the
// loopback of the program's own namespace, where nothing takes the query and
// nothing answers it; the resolver waits 30 s, a look-up of both families
// twice that). Whatever a press asks, the run sees it only once the name
// service has answered; a second press ends the program at once.
class SilentNameServer : public ::testing::Test {
 protected:
  // False when the test was skipped or failed meanwhile.
  bool Start(const std::vector<std::string>& options) {
    if (!temp_.Made()) {
      ADD_FAILURE() << "no folder for the test";
      return false;
    }
    const std::string script =
        "dir=$1; shift; cannot() { echo \"$1\" >\"$dir/skip\"; exit 77; };"
        " ip link set lo up && ip route add 192.0.2.0/24 dev lo || cannot 'no route to a silent server';"
        " printf 'nameserver 192.0.2.53\\noptions timeout:30 attempts:1\\n' >\"$dir/resolv.conf\" &&"
        " mount --bind \"$dir/resolv.conf\" /etc/resolv.conf || cannot 'no private mount';"
        " echo $$ >\"$dir/pid.new\" && mv \"$dir/pid.new\" \"$dir/pid\" && exec \"$0\" \"$@\" slow.test";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-n", "-m", "/bin/sh", "-c", script, kProgram, Folder()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<clitest::ChildProcess>(argv);
    // The program's own process, in its namespace, has asked the name server.
    std::string pid;
    const auto limit = std::chrono::steady_clock::now() + testwait::kLimit;
    while (std::chrono::steady_clock::now() < limit) {
      if (pid.empty()) std::ifstream(Folder() + "/pid") >> pid;
      if (!pid.empty() && UdpDatagramsSent(pid) >= 1) return true;
      if (pid.empty() && access((Folder() + "/skip").c_str(), F_OK) == 0) break;  // it could not be set up
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!pid.empty()) {
      ADD_FAILURE() << "no name query was sent";
      return false;
    }
    const int status = child_->Wait(testwait::kLimitSeconds);
    if (status == 77 || status == 1)
      Skip("no private mount and network namespace here: " + child_->Err());
    else
      ADD_FAILURE() << "status " << status << ": " << child_->Err();
    return false;
  }
  // Two presses, the second once the first is taken (standard signals do not
  // queue); the program's exit status.
  int PressTwice() {
    child_->Signal(SIGINT);
    if (!child_->WaitForSignalTaken(SIGINT, testwait::kLimitSeconds)) return -1;
    child_->Signal(SIGINT);
    return child_->Wait(testwait::kLimitSeconds);
  }
  const std::string& Folder() const { return temp_.Path(); }
  static void Skip(const std::string& why) { GTEST_SKIP() << why; }

  clitest::TempFolder temp_;
  std::unique_ptr<clitest::ChildProcess> child_;
};

TEST_F(SilentNameServer, SecondCtrlCEndsTheProgramAtOnce) {
  if (!Start({"-m", "2"})) return;
  EXPECT_EQ(PressTwice(), 130);
  EXPECT_EQ(child_->Out(), "");
}

TEST_F(SilentNameServer, SecondCtrlCWithJsonWritesTheDocumentSoFar) {
  if (!Start({"--json", "-m", "2"})) return;
  ASSERT_EQ(PressTwice(), 130) << child_->Err();
  const auto document = nlohmann::json::parse(child_->Out());
  EXPECT_EQ(document["host"], "slow.test");
  EXPECT_EQ(document["resolved"], false);
  EXPECT_EQ(document["address"], nullptr);
  EXPECT_EQ(document["hops"], nlohmann::json::array());
  EXPECT_EQ(document["completed"], false);
  EXPECT_EQ(document["cancelled"], true);
}

// A report that cannot be written is a failure, said on standard error:
// standard output on a full device, closed, or a pipe whose reader has gone
// while SIGPIPE is ignored (as some shells and services start programs).
TEST_F(LoopbackTrace, WriteErrorsAreSaidAndEndWithStatusOne) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int readerGone[2];
  ASSERT_EQ(pipe2(readerGone, O_CLOEXEC), 0);
  close(readerGone[0]);
  struct Case {
    const char* what;
    clitest::StandardOutput output;
    std::string error;
  };
  const Case cases[] = {
      {"full device", {full, false}, "No space left on device"},
      {"closed", {clitest::StandardOutput::kClosed, false}, "Bad file descriptor"},
      {"pipe without reader", {readerGone[1], true}, "Broken pipe"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-m", "3", "-q", "1", "-z", "0"}, {"--json", "-m", "3", "-q", "1", "-z", "0"}}) {
      SCOPED_TRACE(std::string(c.what) + (options[0] == "--json" ? ", --json" : ""));
      clitest::ChildProcess child(Argv(options), c.output);
      EXPECT_EQ(child.Wait(testwait::kLimitSeconds), 1);
      EXPECT_EQ(child.Err(), "halvoro-trace: write error: " + c.error + "\n");
    }
  }
  clitest::ChildProcess help({kProgram, "--help"}, {full, false});
  EXPECT_EQ(help.Wait(testwait::kLimitSeconds), 1);
  EXPECT_EQ(help.Err(), "halvoro-trace: write error: No space left on device\n");
  close(full);
  close(readerGone[1]);
}

// SIGTERM and SIGHUP end a run as Ctrl+C does: the report file takes what
// the run had, marked cancelled, and the status is 128 + the signal's number,
// as a shell reports a program the signal ended. A million rounds, one every
// 100 ms: only the signal ends them.
TEST_F(LoopbackTrace, TermAndHangUpEndTheRunWithItsReportFileAsCtrlCDoes) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  struct Case {
    int signo;
    int status;
  };
  for (const Case& c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(strsignal(c.signo));
    const std::string file = temp.Path() + "/route-" + std::to_string(c.signo) + ".json";
    clitest::ChildProcess child(Argv({"-m", "2", "-c", "1000000", "-w", "1000", "-z", "100", "--json", "-o", file}));
    ASSERT_TRUE(child.WaitForEchoRequests(4, testwait::kLimitSeconds)) << child.Err();
    child.Signal(c.signo);
    EXPECT_EQ(child.Wait(testwait::kLimitSeconds), c.status) << child.Err();
    EXPECT_EQ(child.Err(), "");
    const std::string text = clitest::ReadFile(file);
    const auto document = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << text;
    EXPECT_EQ(document["cancelled"], true);
    EXPECT_EQ(document["completed"], false);
    EXPECT_EQ(document["address"], "127.0.0.1");
    EXPECT_GE(document["rounds_done"].get<int>(), 1) << text;
  }
}

// A standard output whose reader has gone (`| head -1`) ends the run as a
// cancel does: its report file is still written, and the program says the
// write error and ends with 1, not killed by SIGPIPE (141) before the file.
TEST_F(LoopbackTrace, StandardOutputGoneEndsTheRunAndKeepsTheReportFile) {
  clitest::TempFolder temp;
  ASSERT_TRUE(temp.Made());
  int readerGone[2];
  ASSERT_EQ(pipe2(readerGone, O_CLOEXEC), 0);
  close(readerGone[0]);
  const std::string file = temp.Path() + "/route.txt";
  clitest::ChildProcess child(Argv({"-m", "2", "-c", "1000000", "-w", "1000", "-z", "100", "-o", file}),
                              {readerGone[1], false});
  close(readerGone[1]);
  EXPECT_EQ(child.Wait(testwait::kLimitSeconds), 1);
  EXPECT_EQ(child.Err(), "halvoro-trace: write error: Broken pipe\n");
  const std::string text = clitest::ReadFile(file);
  EXPECT_NE(text.find("目标地址: 127.0.0.1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("追踪已完成。"), std::string::npos) << text;
}

// Eight hops toward an address without a route (every request fails at
// once, so every hop is reported), with 12 descriptors allowed: the program
// raises a soft limit toward the hard one, and all hops are probed; where the
// hard limit is as low, the hops that get no echo client say why and the
// program ends with status 1.
TEST_F(LoopbackTrace, TooFewDescriptorsAreRaisedOrSaid) {
  struct Case {
    const char* limit;
    int status;
  };
  for (const Case& c : {Case{"ulimit -S -n 12", 0}, Case{"ulimit -n 12", 1}}) {
    SCOPED_TRACE(c.limit);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks take descriptors (a pipe to probe memory),
    // which a hard limit of 12 leaves them without: they fail, not the program.
    if (c.status != 0) continue;
#endif
    std::string out, err;
    const int status = clitest::RunToEnd(
        {"/usr/bin/unshare", "-n", "/bin/sh", "-c",
         std::string("ip link set lo up && ") + c.limit + " && exec \"$0\" -m 8 -q 1 -w 100 -z 0 10.99.0.1", kProgram},
        &out, &err);
    EXPECT_EQ(status, c.status) << out << err;
    std::istringstream lines(out);
    std::string line;
    int hops = 0, unprobed = 0;
    while (std::getline(lines, line)) {
      if (line.find(" ms ") == std::string::npos) continue;
      ++hops;
      EXPECT_NE(line.back(), ' ') << "a hop line without its reason: " << line;
      unprobed += line.find("Unable to get ping handle (没有资源)") != std::string::npos;
    }
    EXPECT_EQ(hops, 8) << out;
    if (c.status == 0)
      EXPECT_EQ(unprobed, 0) << out;
    else
      EXPECT_GT(unprobed, 0) << out;
  }
}

// Rounds through the real program: the table after -c N, the JSON document's
// rounds fields, Ctrl+C with the table so far, --watch refused without a
// terminal.

// The fields of a table row: hop, address, then the numbers.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

TEST_F(LoopbackTrace, RoundsEndWithTheTableOfEveryHop) {
  if (!Start({"-m", "3", "-c", "3", "-w", "1000", "-z", "0"})) return;
  EXPECT_EQ(child_->Wait(testwait::kLimitSeconds), 0);
  const std::vector<std::string> lines = clitest::Lines(child_->Out());
  ASSERT_EQ(lines.size(), 5u) << child_->Out();
  EXPECT_EQ(Fields(lines[2]), (std::vector<std::string>{"转发", "地址", "丢包%", "发送", "最近", "平均", "最小", "最大",
                                                        "偏差", "抖动", "丢包类型"}));
  const std::vector<std::string> row = Fields(lines[3]);
  ASSERT_EQ(row.size(), 10u) << lines[3];  // no loss kind: nothing lost
  EXPECT_EQ(row[0], "1");
  EXPECT_EQ(row[1], "127.0.0.1");
  EXPECT_EQ(row[2], "0.0");
  EXPECT_EQ(row[3], "3");
  EXPECT_EQ(lines[4], "追踪已完成。");
}

TEST_F(LoopbackTrace, RoundsJsonHasTheStatisticsSamplesAndEvents) {
  std::string out, err;
  const int status = clitest::RunToEnd(Argv({"-m", "2", "-c", "4", "-w", "1000", "-z", "0", "--json"}), &out, &err);
  if (out.find("错误创建 Ping(") != std::string::npos || out.find("Unable to get ping handle") != std::string::npos)
    GTEST_SKIP() << "no ICMP socket here: " << out;
  ASSERT_EQ(status, 0) << err;
  const auto document = nlohmann::json::parse(out);
  EXPECT_EQ(document["settings"]["rounds"], 4);
  EXPECT_EQ(document["rounds_done"], 4);
  EXPECT_EQ(document["destination_hop"], 1);
  ASSERT_TRUE(document["events"].is_array());
  EXPECT_TRUE(document["events"].empty());
  ASSERT_EQ(document["hops"].size(), 1u) << out;
  const auto& hop = document["hops"][0];
  EXPECT_EQ(hop["address"], "127.0.0.1");
  EXPECT_EQ(hop["sent"], 4);
  EXPECT_EQ(hop["received"], 4);
  EXPECT_EQ(hop["loss_pct"], 0.0);
  EXPECT_EQ(hop["loss_kind"], "none");
  for (const char* time : {"last", "avg", "best", "worst", "stdev", "jitter_avg", "jitter_max"}) {
    ASSERT_TRUE(hop[time].is_number()) << time << ": " << hop.dump();
    EXPECT_GE(hop[time].get<double>(), 0.0) << time;
  }
  EXPECT_LE(hop["best"].get<double>(), hop["avg"].get<double>());
  EXPECT_LE(hop["avg"].get<double>(), hop["worst"].get<double>());
  ASSERT_EQ(hop["responders"].size(), 1u);
  EXPECT_EQ(hop["responders"][0]["address"], "127.0.0.1");
  EXPECT_EQ(hop["responders"][0]["received"], 4);
  ASSERT_EQ(hop["samples"].size(), 4u);
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& sample = hop["samples"][i];
    EXPECT_TRUE(std::regex_match(sample["time"].get<std::string>(), iso)) << sample.dump();
    EXPECT_EQ(sample["round"], i + 1);
    EXPECT_TRUE(sample["rtt"].is_number());
    EXPECT_EQ(sample["address"], "127.0.0.1");
  }
}

TEST_F(LoopbackTrace, CtrlCDuringRoundsEndsWithTheTableSoFarAnd130) {
  // A million rounds, one every 100 ms: only the press ends them.
  if (!Start({"-m", "2", "-c", "1000000", "-w", "1000", "-z", "100"})) return;
  WaitForWorkers(4);
  child_->Signal(SIGINT);
  EXPECT_EQ(child_->Wait(testwait::kLimitSeconds), 130);
  const std::vector<std::string> lines = clitest::Lines(child_->Out());
  ASSERT_EQ(lines.size(), 4u) << child_->Out();
  EXPECT_EQ(lines[2].rfind("转发", 0), 0u) << lines[2];
  const std::vector<std::string> row = Fields(lines[3]);
  ASSERT_GE(row.size(), 10u) << lines[3];
  EXPECT_EQ(row[1], "127.0.0.1");
  EXPECT_GE(std::stoi(row[3]), 2) << lines[3];  // the rounds sent so far
  EXPECT_EQ(child_->Out().find("追踪已完成。"), std::string::npos);
}

TEST_F(LoopbackTrace, WatchWithoutATerminalIsRefusedWithTwo) {
  std::string out, err;
  EXPECT_EQ(clitest::RunToEnd(Argv({"--watch", "-c", "2"}), &out, &err), 2);
  EXPECT_NE(err.find("--watch needs a terminal"), std::string::npos) << err;
  EXPECT_EQ(out, "");
}

TEST_F(LoopbackTrace, CompletedTraceExitsWithZero) {
  if (!Start({"-m", "3", "-q", "2", "-w", "1000", "-z", "0"})) return;
  EXPECT_EQ(child_->Wait(testwait::kLimitSeconds), 0);
  EXPECT_NE(child_->Out().find("追踪已完成。\n"), std::string::npos) << child_->Out();
}

}  // namespace
