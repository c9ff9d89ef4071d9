// The live screen on a pseudo-terminal: the driver program draws scripted
// rows, the terminal is resized once, and it is ended by q, by Ctrl+C, by
// signals, by an exception and by exit(). Every way out must give the
// terminal back: its modes as before, the alternate screen left, the cursor
// shown.
#include "cli/watch/Screen.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <term.h>
#include <unistd.h>

// term.h names terminal capabilities as macros; these two are common words.
#undef columns
#undef lines

#include <string>
#include <vector>

#include "tests/cli/PseudoTerminal.h"

namespace {

using clitest::PseudoTerminal;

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

using clitest::SameModes;

// The driver on a new pseudo-terminal, its screen output and its event lines
// (on its descriptor 3) collected as they come.
class DriverOnPty {
 public:
  explicit DriverOnPty(const char* mode) {
    const std::string term = std::string("TERM=") + kTerm;
    const char* env[] = {term.c_str(), "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
    const char* argv[] = {HALVORO_WATCH_DRIVER, mode, nullptr};
    terminal_.Start(argv, env, true);
  }

  // Waits (bounded) for an event line that starts with prefix, after those
  // already seen; true when it came.
  bool WaitForEvent(const std::string& prefix) {
    return terminal_.WaitUntil([&] {
      const std::vector<std::string> lines = EventLines();
      for (; checked_ < lines.size(); ++checked_)
        if (lines[checked_].rfind(prefix, 0) == 0) {
          ++checked_;
          return true;
        }
      return false;
    });
  }

  PseudoTerminal& Terminal() { return terminal_; }

 private:
  std::vector<std::string> EventLines() const {
    const std::string& text = terminal_.SideText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  PseudoTerminal terminal_;
  std::size_t checked_ = 0;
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
    PseudoTerminal& terminal = driver.Terminal();
    ASSERT_TRUE(driver.WaitForEvent("open 24 80"));
    ASSERT_TRUE(driver.WaitForEvent("frame 0 24 80"));
    if (way.resize) {
      terminal.Resize(30, 100);
      ASSERT_TRUE(driver.WaitForEvent("resize 30 100"));
      ASSERT_TRUE(driver.WaitForEvent("frame"));  // redrawn at the new size
    }
    switch (way.end) {
      case End::Quit:
        terminal.Type("q");
        break;
      case End::CtrlC:
        terminal.Type("\x03");
        break;
      case End::Sigint:
        terminal.Signal(SIGINT);
        break;
      case End::Sigterm:
        terminal.Signal(SIGTERM);
        break;
      case End::Sighup:
        terminal.Signal(SIGHUP);
        break;
      case End::Exception:
      case End::Exit:
        break;
    }
    const int status = terminal.WaitForExit();
    ASSERT_NE(status, -1) << "the driver did not end";
    if (way.signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), way.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), way.exitCode);
    }

    const std::string& out = terminal.Output();
    EXPECT_TRUE(SameModes(terminal.ModesNow(), terminal.ModesBefore())) << "terminal modes not restored";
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
