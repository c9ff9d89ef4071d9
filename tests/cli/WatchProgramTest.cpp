// --watch through the built program on a pseudo-terminal, tracing 127.0.0.1
// in a network namespace of its own: the live table drawn, the terminal
// resized once, the run ended by q and by Ctrl+C, and after each the
// terminal's modes as before, the alternate screen left, the cursor shown and
// the final table on the normal screen.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/PseudoTerminal.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

using clitest::PseudoTerminal;
using clitest::SameModes;

// The program watching 127.0.0.1 on a new pseudo-terminal, in a network
// namespace of its own.
void StartWatching(PseudoTerminal& terminal) {
  const char* env[] = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
  const char* argv[] = {"/usr/bin/unshare", "-n",           "/bin/sh",   "-c",   "ip link set lo up && exec \"$0\" \"$@\"",
                        HALVORO_TRACE_BIN,  "--watch",      "-m",        "3",    "-w",
                        "1000",             "-z",           "50",        "127.0.0.1", nullptr};
  terminal.Start(argv, env);
}

// Its exit status as a shell gives it (128 + the signal that ended it), or
// -1 while it has not ended.
int ExitStatus(int waitStatus) {
  if (waitStatus == -1) return -1;
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

struct WayOut {
  const char* name;
  const char* keys;
  int status;
};

TEST(WatchProgram, EndedByQOrCtrlCGivesTheTerminalBackWithTheFinalTable) {
  if (clitest::RunToEnd({"/usr/bin/unshare", "-n", "/bin/true"}, nullptr, nullptr) != 0)
    GTEST_SKIP() << "cannot make a private network namespace (needs root and unshare)";
  for (const WayOut& way : {WayOut{"q", "q", 0}, WayOut{"Ctrl+C", "\x03", 130}}) {
    SCOPED_TRACE(way.name);
    PseudoTerminal program;
    StartWatching(program);
    // The live table, with its title, once the screen is up.
    ASSERT_TRUE(program.WaitForOutput("\x1b[?1049h")) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("127.0.0.1")) << program.Output();
    if (program.Output().find("错误创建 Ping(") != std::string::npos) GTEST_SKIP() << "no ICMP socket here";
    // Resized: the screen is drawn again, and a later round reaches it.
    const std::size_t beforeResize = program.Output().size();
    program.Resize(30, 100);
    ASSERT_TRUE(program.WaitForOutput("轮", beforeResize)) << program.Output().substr(beforeResize);
    program.Type(way.keys);
    EXPECT_EQ(ExitStatus(program.WaitForExit()), way.status);
    const std::string& out = program.Output();
    const std::size_t left = out.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << "the alternate screen was not left";
    EXPECT_NE(out.find("\x1b[?25h", out.rfind("\x1b[?1049h")), std::string::npos) << "the cursor was not shown";
    EXPECT_TRUE(SameModes(program.ModesNow(), program.ModesBefore())) << "the terminal's modes differ";
    // On the normal screen: the header lines, then the final table.
    const std::string after = out.substr(left);
    EXPECT_NE(after.find("正在追踪路由到"), std::string::npos) << after;
    EXPECT_NE(after.find("转发  地址"), std::string::npos) << after;
    EXPECT_NE(after.find("   1  127.0.0.1"), std::string::npos) << after;
  }
}

// A terminal that cannot put its cursor anywhere (TERM=dumb) would show the
// frames run together as text: refused before the run, as an unknown
// terminal type is, and the terminal is left as it was.
TEST(WatchProgram, TerminalsThatCannotMoveTheCursorAreRefused) {
  if (clitest::RunToEnd({"/usr/bin/unshare", "-n", "/bin/true"}, nullptr, nullptr) != 0)
    GTEST_SKIP() << "cannot make a private network namespace (needs root and unshare)";
  struct Case {
    const char* term;
    const char* why;
  };
  for (const Case& c : {Case{"TERM=dumb", "terminal type cannot move the cursor (TERM)"},
                        Case{"TERM=halvoro-no-such-terminal", "unknown terminal type (TERM)"}}) {
    SCOPED_TRACE(c.term);
    PseudoTerminal program;
    const char* env[] = {c.term, "LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    const char* argv[] = {"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                          HALVORO_TRACE_BIN, "--watch", "-c", "2", "-m", "2", "-z", "0", "127.0.0.1", nullptr};
    program.Start(argv, env);
    EXPECT_EQ(ExitStatus(program.WaitForExit()), 1);
    EXPECT_NE(program.Output().find(std::string("halvoro-trace: --watch: ") + c.why), std::string::npos)
        << program.Output();
    EXPECT_EQ(program.Output().find("127.0.0.1"), std::string::npos) << "no trace: " << program.Output();
    EXPECT_TRUE(SameModes(program.ModesNow(), program.ModesBefore())) << "the terminal's modes differ";
  }
}

}  // namespace
