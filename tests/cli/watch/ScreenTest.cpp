// The live screen on a pseudo-terminal: the driver program draws scripted
// rows, the terminal is resized once, and it is ended by q, by Ctrl+C, by
// signals, by an exception and by exit(). Every way out must give the
// terminal back: its modes as before, the alternate screen left, the cursor
// shown.
#include "cli/watch/Screen.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

// term.h names terminal capabilities as macros; these two are common words.
#undef columns
#undef lines

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/WaitLimit.h"

namespace {

constexpr const char* kTerm = "xterm-256color";

// A terminal capability's string from terminfo, as curses sends it.
std::string Capability(const char* name) {
  static bool set = [] {
    int error = 0;
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return setupterm(kTerm, devnull, &error) == OK;
  }();
  if (!set) return {};
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The driver on the slave side of a new pseudo-terminal, its screen output
// and its event lines collected as they come.
class DriverOnPty {
 public:
  explicit DriverOnPty(const char* mode) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
    int events[2];
    if (pipe2(events, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    events_ = events[0];

    const std::string term = std::string("TERM=") + kTerm;
    const char* env[] = {term.c_str(), "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
    const char* argv[] = {HALVORO_WATCH_DRIVER, mode, nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      dup2(events[1], 3);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(env));
      _exit(127);
    }
    close(events[1]);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }

  ~DriverOnPty() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, events_, pidfd_})
      if (fd >= 0) close(fd);
  }

  // Waits (bounded) for an event line that starts with prefix, after those
  // already seen; true when it came.
  bool WaitForEvent(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    for (;;) {
      for (; checked_ < EventLines().size(); ++checked_)
        if (EventLines()[checked_].rfind(prefix, 0) == 0) {
          ++checked_;
          return true;
        }
      if (std::chrono::steady_clock::now() > deadline || !Pump(deadline)) return false;
    }
  }

  // Waits (bounded) for the driver to end; its wait status, or -1.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    while (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      Pump(deadline);
    }
    // What it wrote before it ended is in the terminal's buffer.
    while (Drain(master_, output_)) {
    }
    return status_;
  }

  void Type(const std::string& keys) { [[maybe_unused]] ssize_t n = write(master_, keys.data(), keys.size()); }
  void Signal(int signo) { kill(pid_, signo); }
  // The kernel tells the terminal's foreground process group (SIGWINCH).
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
  std::vector<std::string> EventLines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = events_text_.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(events_text_.substr(start, end - start));
    return lines;
  }

  static bool Drain(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // One wait for the screen's output, an event line or the driver's end.
  bool Pump(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) return errno == EINTR;
    if (fds[0].revents & POLLIN) Drain(master_, output_);
    if (fds[1].revents & POLLIN) Drain(events_, events_text_);
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  int events_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string output_;
  std::string events_text_;
  std::size_t checked_ = 0;
  bool exited_ = false;
  int status_ = 0;
};

enum class End { Quit, CtrlC, Sigint, Sigterm, Sighup, Exception, Exit };

struct WayOut {
  const char* name;
  const char* mode;
  End end;
  bool resize;
  int exitCode;      // when it exits
  int signal;        // when a signal ends it (0: it exits)
  const char* last;  // the last line on the normal screen ("" for none)
};

const WayOut kWaysOut[] = {
    {"q", "run", End::Quit, true, 0, 0, "END quit"},
    {"Ctrl+C", "run", End::CtrlC, false, 130, 0, "END interrupt"},
    {"SIGINT", "run", End::Sigint, true, 130, 0, "END interrupt"},
    {"SIGTERM", "run", End::Sigterm, false, 0, SIGTERM, ""},
    {"SIGHUP", "run", End::Sighup, false, 0, SIGHUP, ""},
    {"an exception", "throw", End::Exception, false, 3, 0, "caught thrown while drawing"},
    {"exit()", "exit", End::Exit, false, 4, 0, ""},
};

TEST(WatchScreen, EveryWayOutGivesTheTerminalBack) {
  const std::string enter = Capability("smcup");
  const std::string leave = Capability("rmcup");
  const std::string hide = Capability("civis");
  const std::string show = Capability("cnorm");
  ASSERT_FALSE(enter.empty() || leave.empty() || hide.empty() || show.empty()) << kTerm << " unknown here";

  for (const WayOut& way : kWaysOut) {
    SCOPED_TRACE(way.name);
    DriverOnPty driver(way.mode);
    ASSERT_TRUE(driver.WaitForEvent("open 24 80"));
    ASSERT_TRUE(driver.WaitForEvent("frame 0 24 80"));
    if (way.resize) {
      driver.Resize(30, 100);
      ASSERT_TRUE(driver.WaitForEvent("resize 30 100"));
      ASSERT_TRUE(driver.WaitForEvent("frame"));  // redrawn at the new size
    }
    switch (way.end) {
      case End::Quit:
        driver.Type("q");
        break;
      case End::CtrlC:
        driver.Type("\x03");
        break;
      case End::Sigint:
        driver.Signal(SIGINT);
        break;
      case End::Sigterm:
        driver.Signal(SIGTERM);
        break;
      case End::Sighup:
        driver.Signal(SIGHUP);
        break;
      case End::Exception:
      case End::Exit:
        break;
    }
    const int status = driver.WaitForExit();
    ASSERT_NE(status, -1) << "the driver did not end";
    if (way.signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), way.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), way.exitCode);
    }

    const std::string& out = driver.Output();
    EXPECT_TRUE(SameModes(driver.ModesNow(), driver.ModesBefore())) << "terminal modes not restored";
    const std::size_t entered = out.rfind(enter);
    const std::size_t left = out.rfind(leave);
    ASSERT_NE(entered, std::string::npos) << "never entered the alternate screen";
    ASSERT_NE(left, std::string::npos) << "never left the alternate screen";
    EXPECT_GT(left, entered);
    const std::size_t hidden = out.rfind(hide);
    const std::size_t shown = out.rfind(show);
    ASSERT_NE(hidden, std::string::npos);
    ASSERT_NE(shown, std::string::npos) << "cursor left hidden";
    EXPECT_GT(shown, hidden) << "cursor left hidden";
    if (*way.last) {
      const std::string after = out.substr(left);
      EXPECT_NE(after.find(way.last), std::string::npos) << after;
      if (way.end != End::Exception) {
        // The final table on the normal screen, after the alternate one.
        EXPECT_NE(after.find("转发"), std::string::npos) << after;
        EXPECT_NE(after.find("2001:db8:77:3::2"), std::string::npos) << after;
      }
    }
  }
}

TEST(WatchScreen, RefusesWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_THROW({ watch::Screen screen(fds[0], fds[1]); }, std::runtime_error);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
