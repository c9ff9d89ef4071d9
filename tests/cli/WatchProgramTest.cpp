// --watch through the built program on a pseudo-terminal, tracing 127.0.0.1
// in a network namespace of its own: the live table drawn, the terminal
// resized once, the run ended by q and by Ctrl+C, and after each the
// terminal's modes as before, the alternate screen left, the cursor shown and
// the final table on the normal screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/WaitLimit.h"
#include "tests/cli/ChildProcess.h"

#ifndef HALVORO_TRACE_BIN
#error "HALVORO_TRACE_BIN must name the built program"
#endif

namespace {

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The program on the slave side of a new pseudo-terminal.
class ProgramOnPty {
 public:
  ProgramOnPty() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    const char* env[] = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    const char* argv[] = {"/usr/bin/unshare", "-n",           "/bin/sh",   "-c",   "ip link set lo up && exec \"$0\" \"$@\"",
                          HALVORO_TRACE_BIN,  "--watch",      "-m",        "3",    "-w",
                          "1000",             "-z",           "50",        "127.0.0.1", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(env));
      _exit(127);
    }
  }
  ~ProgramOnPty() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Reads the terminal until `text` came after `from` (bounded).
  bool WaitForOutput(const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || exited_) return false;
      Read(100);
      Reap();
    }
    return true;
  }
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) {
      Read(50);
      Reap();
    }
    while (Read(0)) {
    }
    return exited_ ? status_ : -1;
  }
  void Type(const std::string& keys) { [[maybe_unused]] ssize_t n = write(master_, keys.data(), keys.size()); }
  void Resize(unsigned short rows, unsigned short columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
  }
  termios ModesNow() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& ModesBefore() const { return before_; }
  const std::string& Output() const { return output_; }

 private:
  bool Read(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  void Reap() {
    int status = 0;
    if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string output_;
  bool exited_ = false;
  int status_ = 0;
};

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
    ProgramOnPty program;
    // The live table, with its title, once the screen is up.
    ASSERT_TRUE(program.WaitForOutput("\x1b[?1049h")) << program.Output();
    ASSERT_TRUE(program.WaitForOutput("127.0.0.1")) << program.Output();
    if (program.Output().find("错误创建 Ping(") != std::string::npos) GTEST_SKIP() << "no ICMP socket here";
    // Resized: the screen is drawn again, and a later round reaches it.
    const std::size_t beforeResize = program.Output().size();
    program.Resize(30, 100);
    ASSERT_TRUE(program.WaitForOutput("轮", beforeResize)) << program.Output().substr(beforeResize);
    program.Type(way.keys);
    EXPECT_EQ(program.WaitForExit(), way.status);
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

}  // namespace
