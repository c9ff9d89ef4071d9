// The terminal view on its own: lines written at once, waiting that blocks
// until a wake or a press, presses acting only during a run, and Ctrl+C
// through the signal watcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/InterruptWatcher.h"
#include "cli/TerminalText.h"
#include "cli/TerminalView.h"
#include "cli/TraceProgram.h"
#include "tests/WaitLimit.h"

namespace {

cli::Options SomeOptions() {
  cli::Options o;
  o.host = "h";
  return o;
}

// A pipe whose write end is a FILE*: what arrives at the read end has been
// flushed out of the stream.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0);
    read_ = fds[0];
    write_ = fdopen(fds[1], "w");
  }
  ~Pipe() {
    std::fclose(write_);
    close(read_);
  }
  std::FILE* Writer() const { return write_; }
  std::string Available() const {
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(read_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int read_ = -1;
  std::FILE* write_ = nullptr;
};

TEST(TerminalView, EachLineIsWrittenAndFlushedAtOnce) {
  Pipe pipe;
  cli::TerminalView view(SomeOptions(), pipe.Writer(), true);
  view.ShowLine("正在追踪路由到 x");
  EXPECT_EQ(pipe.Available(), "正在追踪路由到 x\n");
  view.ShowLine("");
  EXPECT_EQ(pipe.Available(), "\n");
}

TEST(TerminalText, ControlCharactersAreEscapedAndEverythingElseKept) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"x\x1b[2J\nfake", "x\\x1b[2J\\x0afake"},
      {std::string("a\0b\t\r\x7f", 6), "a\\x00b\\x09\\x0d\\x7f"},
      // C1 controls in their UTF-8 form (CSI, NEL); other characters as they are.
      {"\xc2\x9b" "31m \xc2\x85", "\\xc2\\x9b31m \\xc2\\x85"},
      {"正在追踪路由到 caf\xc3\xa9 \xc2\xa0~ \\x1b", "正在追踪路由到 caf\xc3\xa9 \xc2\xa0~ \\x1b"},
      {"  1 最小=   0 ms 最大=   0 ms 平均=   0 ms 10.0.0.1 (r1.lab)", "  1 最小=   0 ms 最大=   0 ms 平均=   0 ms 10.0.0.1 (r1.lab)"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::TerminalText(c.text), c.shown) << c.text;
}

// A pseudo-terminal in raw mode (no translation of line ends) whose slave side
// is a FILE*.
class Terminal {
 public:
  Terminal() {
    int slave = -1;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    slave_ = fdopen(slave, "w");
  }
  ~Terminal() {
    std::fclose(slave_);
    close(master_);
  }
  std::FILE* Slave() const { return slave_; }
  // What arrives up to and including the next line end.
  std::string ReadLine() const {
    std::string text;
    while (text.empty() || text.back() != '\n') {
      char c;
      if (read(master_, &c, 1) == 1) text += c;
      else std::this_thread::yield();
    }
    return text;
  }

 private:
  int master_ = -1;
  std::FILE* slave_ = nullptr;
};

TEST(TerminalView, ControlCharactersReachATerminalEscapedAndAPipeAsTheyAre) {
  const std::string line = "无法解析地址 x\x1b[2J\nfake";
  Terminal terminal;
  cli::TerminalView onTerminal(SomeOptions(), terminal.Slave(), true);
  onTerminal.ShowLine(line);
  EXPECT_EQ(terminal.ReadLine(), "无法解析地址 x\\x1b[2J\\x0afake\n");
  EXPECT_EQ(onTerminal.Lines().back(), line);  // the run's own line is unchanged

  Pipe pipe;
  cli::TerminalView onPipe(SomeOptions(), pipe.Writer(), true);
  onPipe.ShowLine(line);
  EXPECT_EQ(pipe.Available(), line + "\n");
}

// A line that cannot be written cancels the run as a press would, once; no
// line is tried after it.
TEST(TerminalView, ALineThatCannotBeWrittenCancelsTheRun) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    cli::TerminalView view(SomeOptions(), full, true);
    int clicks = 0;
    view.SetCancelHandler([&clicks] { ++clicks; });
    view.ShowLine("before the run");  // not during a run: no press
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(view.Output().Failed());
    view.SetRunActive(true);
    view.ShowLine("a hop");
    EXPECT_EQ(clicks, 0) << "a write after the failure was tried";
    EXPECT_EQ(view.Output().ErrorMessage(), "write error: No space left on device");
    EXPECT_EQ(view.Lines().size(), 2u);
  }
  {
    cli::TerminalView view(SomeOptions(), full, true);
    int clicks = 0;
    view.SetCancelHandler([&clicks] { ++clicks; });
    view.SetRunActive(true);
    view.ShowLine("a hop");
    view.ShowLine("the next hop");
    EXPECT_EQ(clicks, 1);
  }
  std::fclose(full);
}

TEST(TerminalView, WithoutEchoLinesAreOnlyKept) {
  Pipe pipe;
  cli::TerminalView view(SomeOptions(), pipe.Writer(), false);
  view.ShowLine("a");
  view.ShowLine("b");
  EXPECT_EQ(pipe.Available(), "");
  EXPECT_EQ(view.Lines(), (std::vector<std::string>{"a", "b"}));
  view.ClearLines();
  EXPECT_TRUE(view.Lines().empty());
}

TEST(TerminalView, SettingsComeFromTheOptions) {
  cli::Options o;
  o.host = " spaced host ";
  o.hops = 7;
  o.queries = 3;
  o.timeout = 0;
  o.wait = 10000;
  o.resolve = true;
  o.family = AF_INET6;
  const trace::Settings settings = cli::SettingsOf(o);
  EXPECT_EQ(settings.host, " spaced host ");
  EXPECT_EQ(settings.hops, 7);
  EXPECT_EQ(settings.queries, 3);
  EXPECT_EQ(settings.timeout, 0);
  EXPECT_EQ(settings.wait, 10000);
  EXPECT_TRUE(settings.resolve);
  EXPECT_EQ(settings.family, AF_INET6);
  EXPECT_EQ(settings.asZone, "");
  EXPECT_EQ(settings.flows, trace::Flows::One);
  o.allPaths = true;
  EXPECT_EQ(cli::SettingsOf(o).flows, trace::Flows::All);
  o.asLookup = true;
  EXPECT_EQ(cli::SettingsOf(o).asZone, asinfo::NormalZone(asinfo::kPublicZone));
  cli::TerminalView view(o, nullptr, false);
  EXPECT_FALSE(view.RunActive());
  view.SetRunActive(true);
  EXPECT_TRUE(view.RunActive());
}

// Each wait below would hang (and time out) if the wake were lost.
TEST(TerminalView, AWakeBeforeTheWaitEndsItAtOnce) {
  cli::TerminalView view(SomeOptions(), nullptr, false);
  view.Wake();
  view.Wake();
  view.ServeUntilWoken();
  EXPECT_EQ(view.BlockingWaitCount(), 1);
}

TEST(TerminalView, AWakeFromAnotherThreadEndsAWait) {
  cli::TerminalView view(SomeOptions(), nullptr, false);
  std::thread waker;
  view.SetBeforeWaitHook([&] { waker = std::thread([&view] { view.Wake(); }); });
  view.ServeUntilWoken();
  waker.join();
  EXPECT_EQ(view.BlockingWaitCount(), 1);
}

// The terminal's own clock: a wait nobody wakes still ends for each frame,
// which is called on the waiting thread; without a frame it would hang.
TEST(TerminalView, AWaitEndsForEachFrameAndNoneAfterTheFrameStops) {
  cli::TerminalView view(SomeOptions(), nullptr, false);
  const std::thread::id waiting = std::this_thread::get_id();
  int frames = 0;
  bool onTheWaitingThread = true;
  view.SetFrame(std::chrono::milliseconds(5), [&] {
    ++frames;
    onTheWaitingThread = onTheWaitingThread && std::this_thread::get_id() == waiting;
  });
  while (frames < 3) view.ServeUntilWoken();
  EXPECT_TRUE(onTheWaitingThread);
  view.SetFrame({}, {});
  const int shown = frames;
  view.Wake();
  view.ServeUntilWoken();
  EXPECT_EQ(frames, shown);
}

TEST(TerminalView, APressActsOnlyWhileARunIsActive) {
  cli::TerminalView view(SomeOptions(), nullptr, false);
  int clicks = 0;
  view.SetCancelHandler([&] { ++clicks; });

  view.Interrupt();  // before the run: kept for later
  view.Serve();
  EXPECT_EQ(clicks, 0);

  view.SetRunActive(true);
  view.Serve();
  EXPECT_EQ(clicks, 1);
  view.Serve();
  EXPECT_EQ(clicks, 1);

  // A press already waiting makes a wait return without blocking.
  view.Interrupt();
  view.ServeUntilWoken();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(view.BlockingWaitCount(), 0);
}

TEST(TerminalView, APressFromAnotherThreadEndsAWait) {
  cli::TerminalView view(SomeOptions(), nullptr, false);
  view.SetRunActive(true);
  int clicks = 0;
  view.SetCancelHandler([&] { ++clicks; });
  std::thread presser;
  view.SetBeforeWaitHook([&] { presser = std::thread([&view] { view.Interrupt(); }); });
  view.ServeUntilWoken();
  presser.join();
  EXPECT_EQ(clicks, 1);
}

// SIGINT (and SIGTERM, SIGHUP) is process-directed: with the watcher in place
// it becomes a press.
void PressOnceAndWaitForIt(cli::TerminalView& view, int& clicks, int signo = SIGINT) {
  view.SetRunActive(true);
  view.SetCancelHandler([&clicks] { ++clicks; });
  cli::SetInterruptTarget(&view);
  kill(getpid(), signo);
  // A press that never comes must not leave the wait blocked for good: at the
  // limit a watchdog wakes the view, and the loop ends.
  std::mutex mutex;
  std::condition_variable pressed;
  bool over = false;
  std::atomic<bool> late{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (pressed.wait_for(lock, testwait::kLimit, [&] { return over; })) return;
    late = true;
    view.Wake();
  });
  while (clicks == 0 && !late) view.ServeUntilWoken();
  {
    std::lock_guard lock(mutex);
    over = true;
  }
  pressed.notify_one();
  watchdog.join();
  cli::SetInterruptTarget(nullptr);
  ASSERT_NE(clicks, 0) << "the press never came";
}

TEST(InterruptWatcher, FirstSigintBecomesAPress) {
  cli::StartInterruptWatcher();
  cli::TerminalView view(SomeOptions(), nullptr, false);
  int clicks = 0;
  PressOnceAndWaitForIt(view, clicks);
  EXPECT_EQ(clicks, 1);
}

TEST(InterruptWatcherDeathTest, SecondSigintEndsTheProcessWith130) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cli::StartInterruptWatcher();
        cli::TerminalView view(SomeOptions(), nullptr, false);
        int clicks = 0;
        PressOnceAndWaitForIt(view, clicks);
        kill(getpid(), SIGINT);
        // Bounded, so that a watcher that ignores the second press fails the
        // test with status 0 instead of hanging it.
        std::this_thread::sleep_for(testwait::kLimit);
        std::exit(0);
      },
      ::testing::ExitedWithCode(cli::kInterruptExitCode), "");
}

// SIGTERM and SIGHUP are taken as Ctrl+C is: the first is a press (the run
// ends and writes its report), the second ends the process, by that signal.
TEST(InterruptWatcherDeathTest, TermAndHangUpArePressesAndTheSecondEndsByIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    EXPECT_EXIT(
        {
          cli::StartInterruptWatcher();
          cli::TerminalView view(SomeOptions(), nullptr, false);
          int clicks = 0;
          PressOnceAndWaitForIt(view, clicks, signo);
          std::fprintf(stderr, "pressed %d, status %d\n", clicks, cli::CancelledExitStatus());
          kill(getpid(), signo);
          std::this_thread::sleep_for(testwait::kLimit);
          std::exit(0);
        },
        ::testing::KilledBySignal(signo), "pressed 1, status " + std::to_string(128 + signo));
  }
}

}  // namespace
