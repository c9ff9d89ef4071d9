/*
 * Holds a terminal in curses mode and gives it back on every way out that the code handles. The
 * constructor saves the modes, installs signal handlers and starts curses; Close() undoes whatever
 * of that was done, also after a constructor that failed halfway. Handlers pass SIGINT and
 * SIGWINCH as bytes through a pipe to Wait(), which turns them and the keys into one event per
 * call. The file's globals serve one screen at a time, guarded by gOpen, because a signal handler
 * has no object to ask.
 */
#include "cli/watch/Screen.h"

#include "report/table/Table.h"
#include "report/table/TextWidth.h"

// After the headers above: term.h defines macros such as lines and columns.
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace watch {

namespace {

// The order matters: State::old keeps the previous action of each signal at the same index.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

// What the signal handlers and RestoreNow() need, set up before the handlers
// are installed and left alone while they may run.
std::atomic<bool> gOpen{false};       // a screen holds the terminal
std::atomic<bool> gRestored{false};   // RestoreNow() gave it back already
std::atomic<int> gWakeWrite{-1};      // the write end of the wake pipe
int gInFd = -1;
int gOutFd = -1;
termios gModes{};
char gLeave[256];
std::size_t gLeaveLength = 0;

// Runs inside signal handlers, so it only calls write() and keeps errno for the code it
// interrupted. The pipe does not block: when it is full, the byte is dropped.
void Wake(char what) noexcept {
  const int fd = gWakeWrite.load();
  if (fd < 0) return;
  const int saved = errno;
  [[maybe_unused]] ssize_t written = write(fd, &what, 1);
  errno = saved;
}

void OnSignal(int signo) {
  switch (signo) {
    case SIGINT:
      Wake('I');
      return;
    case SIGWINCH:
      Wake('W');
      return;
    default:
      // SIGTERM, SIGHUP: the terminal back, then the signal's own ending.
      Screen::RestoreNow();
      // The signal is blocked while its handler runs, so the raised one stays pending until the
      // return and then ends the process by the default action.
      signal(signo, SIG_DFL);
      raise(signo);
  }
}

void RestoreAtExit() { Screen::RestoreNow(); }

bool Utf8Locale() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

void AppendCapability(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr() answers null for a capability the terminal lacks and -1 for a name that is not a
  // string capability.
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  const std::size_t length = std::strlen(value);
  // Copied whole or not at all: half an escape sequence would garble the terminal.
  if (gLeaveLength + length > sizeof gLeave) return;
  std::memcpy(gLeave + gLeaveLength, value, length);
  gLeaveLength += length;
}

bool CanAddressCursor() {
  const char* address = tigetstr("cup");
  return address != nullptr && address != reinterpret_cast<const char*>(-1) && tigetflag("hc") <= 0;
}

}  // namespace

struct Screen::State {
  int inFd = -1;
  int outFd = -1;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  SCREEN* screen = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;
  struct sigaction old[std::size(kSignals)]{};
  bool handlers = false;
  std::string oldLocale;
  bool localeChanged = false;
  bool holdsTerminal = false;  // this screen set gOpen
};

Screen::Screen(int inFd, int outFd) : state_(new State) {
  state_->inFd = inFd;
  state_->outFd = outFd;
  if (!isatty(inFd) || !isatty(outFd)) {
    delete state_;
    throw std::runtime_error("not a terminal");
  }
  // Claims the globals in one step. A second screen is refused before it has touched them, so it
  // can delete its state without Close().
  if (gOpen.exchange(true)) {
    delete state_;
    throw std::runtime_error("a screen is open already");
  }
  state_->holdsTerminal = true;
  try {
    State& s = *state_;
    int pipeFds[2];
    // Neither end blocks: a handler must not hang on a full pipe, and Wait() reads until nothing
    // is left.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
    s.wakeRead = pipeFds[0];
    s.wakeWrite = pipeFds[1];

    // Read before curses changes anything, since both Close() and RestoreNow() return to these
    // modes.
    if (tcgetattr(inFd, &gModes) != 0) throw std::runtime_error("cannot read the terminal's modes");
    gInFd = inFd;
    gOutFd = outFd;
    gRestored = false;

    // Copied into a string, as a later setlocale() may overwrite the text it points to.
    s.oldLocale = setlocale(LC_CTYPE, nullptr);
    if (!Utf8Locale()) {
      s.localeChanged = true;
      // The environment's locale comes first, C.UTF-8 only if that one is not UTF-8.
      if (!setlocale(LC_CTYPE, "") || !Utf8Locale()) setlocale(LC_CTYPE, "C.UTF-8");
    }

    // Ours before curses starts: it then leaves SIGINT, SIGTERM and
    // SIGWINCH alone (it only catches signals whose action is the default).
    gWakeWrite = s.wakeWrite;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Blocks all four signals during the handler, so that none of them interrupts another's
    // handling.
    for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &s.old[i]);
    s.handlers = true;
    static std::atomic<bool> atExit{false};
    // Registered once per process, however many screens follow; without an open screen the call
    // does nothing.
    if (!atExit.exchange(true)) std::atexit(RestoreAtExit);

    // curses gets streams on duplicates, so the fclose() calls in Close() leave the caller's
    // descriptors open.
    const int inCopy = dup(inFd);
    const int outCopy = dup(outFd);
    s.in = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
    s.out = outCopy >= 0 ? fdopen(outCopy, "w") : nullptr;
    if (!s.in || !s.out) {
      if (!s.in && inCopy >= 0) close(inCopy);
      if (!s.out && outCopy >= 0) close(outCopy);
      throw std::runtime_error("cannot open the terminal");
    }
    // newterm() returns null for an unknown terminal, where initscr() would end the program.
    s.screen = newterm(nullptr, s.out, s.in);
    if (!s.screen) throw std::runtime_error("unknown terminal type (TERM)");
    set_term(s.screen);
    // A table redrawn in place needs a cursor that can be put anywhere; on a
    // terminal without (TERM=dumb, a hard-copy one) the frames would run
    // together as text.
    if (!CanAddressCursor()) throw std::runtime_error("terminal type cannot move the cursor (TERM)");

    // Looked up now, while curses has the terminal's description, because RestoreNow() may run in
    // a signal handler and can then only write ready bytes.
    gLeaveLength = 0;
    for (const char* name : {"rmcup", "cnorm", "sgr0", "rmkx"}) AppendCapability(name);

    // In raw mode Ctrl+C arrives as the byte 3, not as SIGINT; Wait() looks for it.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // getch() then returns ERR at once when no key is there, which ends the key loop in Wait().
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    erase();
    refresh();
  } catch (...) {
    Close();
    delete state_;
    state_ = nullptr;
    throw;
  }
}

Screen::~Screen() {
  Close();
  delete state_;
}

// Each step clears its own mark, so a second call, or one after a partial constructor, undoes only
// what is still in place.
void Screen::Close() {
  if (!state_) return;
  State& s = *state_;
  if (s.screen) {
    // After RestoreNow() the leaving sequences are out already, so they are not sent twice.
    if (!gRestored) endwin();
    delscreen(s.screen);
    s.screen = nullptr;
    // endwin() gives back the modes curses found; make sure of them even so.
    tcsetattr(s.inFd, TCSADRAIN, &gModes);
  }
  if (s.out) std::fclose(s.out);
  if (s.in) std::fclose(s.in);
  s.out = s.in = nullptr;
  // The old handlers return before the pipe closes, so that no handler writes to a closed
  // descriptor.
  if (s.handlers) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &s.old[i], nullptr);
    s.handlers = false;
  }
  if (s.wakeWrite >= 0) {
    gWakeWrite = -1;
    close(s.wakeWrite);
    close(s.wakeRead);
    s.wakeWrite = s.wakeRead = -1;
  }
  if (s.localeChanged) {
    setlocale(LC_CTYPE, s.oldLocale.c_str());
    s.localeChanged = false;
  }
  // Last, because from here another screen may take over the globals.
  if (s.holdsTerminal) {
    s.holdsTerminal = false;
    gOpen = false;
  }
}

void Screen::Interrupt() noexcept { Wake('I'); }
void Screen::Resized() noexcept { Wake('W'); }

void Screen::RestoreNow() noexcept {
  // The first caller does the work and later ones return. Only write(), tcsetattr() and atomics
  // are used, which a signal handler may call.
  if (!gOpen.load() || gRestored.exchange(true)) return;
  std::size_t done = 0;
  while (done < gLeaveLength) {
    const ssize_t n = write(gOutFd, gLeave + done, gLeaveLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(gInFd, TCSADRAIN, &gModes);
}

int Screen::Lines() const { return state_ && state_->screen ? LINES : 0; }
int Screen::Columns() const { return state_ && state_->screen ? COLS : 0; }

void Screen::Draw(const Frame& frame) {
  if (!state_ || !state_->screen) return;
  const int lineCount = LINES;
  const int columnCount = COLS;
  erase();
  int y = 0;
  auto put = [&](const std::string& text) {
    if (y >= lineCount) return;
    // Not the very last cell: writing it would scroll.
    const int room = y == lineCount - 1 ? columnCount - 1 : columnCount;
    mvaddstr(y++, 0, FitWidth(Printable(text), room).c_str());
  };
  put(frame.title);
  put(frame.hint);
  ++y;
  for (const std::string& line : TableLines(frame.rows, columnCount)) put(line);
  // Needs space for an empty line and at least one note: with 24 lines and y at 22, the gap is row
  // 22 and row 23 takes a note; with y at 23 there are none.
  if (!frame.notes.empty() && y + 1 < lineCount) {
    ++y;
    // The newest notes when not all fit.
    const std::size_t room = static_cast<std::size_t>(lineCount - y);
    const std::size_t first = frame.notes.size() > room ? frame.notes.size() - room : 0;
    for (std::size_t i = first; i < frame.notes.size(); ++i) put(frame.notes[i]);
  }
  refresh();
}

Event Screen::Wait(std::chrono::milliseconds timeout) {
  if (!state_ || !state_->screen) return Event::Timeout;
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool interrupt = false, quit = false, resize = false;
    char woken[64];
    ssize_t got;
    // Empties the pipe, so several signals since the last call become one event of their kind.
    while ((got = read(s.wakeRead, woken, sizeof woken)) > 0)
      for (ssize_t i = 0; i < got; ++i) {
        interrupt = interrupt || woken[i] == 'I';
        resize = resize || woken[i] == 'W';
      }
    if (resize) {
      winsize size{};
      // With SIGWINCH handled here, curses does not learn the new size by itself. A size of zero
      // is ignored.
      if (ioctl(s.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    }
    // Keys, also those curses has read ahead already.
    for (int key; (key = getch()) != ERR;) {
      if (key == 'q' || key == 'Q') quit = true;
      if (key == 3) interrupt = true;  // Ctrl+C in raw mode
      if (key == KEY_RESIZE) resize = true;
    }
    // One event per call, the strongest first: Ctrl+C and q read in the same pass give Interrupt,
    // and the q is dropped.
    if (interrupt) return Event::Interrupt;
    if (quit) return Event::Quit;
    if (resize) return Event::Resize;

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked after the pipe and the keys, so even a zero timeout reports input that is already
    // there. Less than a millisecond left counts as none.
    if (left.count() <= 0) return Event::Timeout;
    pollfd fds[] = {{s.inFd, POLLIN, 0}, {s.wakeRead, POLLIN, 0}};
    // Capped at a minute so that the count fits an int; a longer wait goes round the loop again.
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return Event::Timeout;
    // A signal that cuts poll() short is no failure: the next pass finds its byte in the pipe.
    if (ready < 0 && errno != EINTR) return Event::Timeout;
    // A terminal that has hung up would make poll() return at once each time, so the wait ends as
    // an interrupt.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Event::Interrupt;  // the terminal is gone
  }
}

}  // namespace watch
