// The live table of --watch: the terminal taken over (alternate screen, keys
// read one by one without echo, cursor hidden), the table redrawn in place,
// the size followed when the terminal is resized, q and Ctrl+C reported, and
// the terminal given back as it was on every way out.
//
// Why ncurses (libncurses-dev, ncurses 6.4 in Debian 12): it is what mtr uses
// for the same table; terminfo gives every terminal's sequences (alternate
// screen, cursor, keys) and the screen is redrawn by difference, so a round's
// redraw sends only the cells that changed; it is kept upstream and in Debian
// (about 180 packages depend on its wide-character library). The other
// terminal libraries Debian 12 packages are S-Lang (libslang2-dev 2.3.3,
// about 40 dependants, a language runtime besides the screen), termbox
// (1.1.2, 3 dependants, upstream no longer developed) and libtickit (0.4.3,
// a few dependants); notcurses and FTXUI are not packaged there.
//
// Ways out and what restores the terminal:
//   Close() or the destructor (normal end, q, Ctrl+C, an exception passing):
//     curses' own end (endwin), signal handlers and locale as they were;
//   SIGTERM, SIGHUP: the handler writes the leaving sequences (leave the
//     alternate screen, show the cursor, plain attributes, keypad off), puts
//     the terminal modes back as they were, and lets the signal end the
//     process as it would have;
//   exit() while the screen is open: the same, from an atexit handler;
//   RestoreNow(): the same, for a program that ends at once (a second Ctrl+C).
// SIGINT (a kill; the key itself arrives as a byte in raw mode) and
// Interrupt() make Wait() report Event::Interrupt. SIGWINCH makes Wait() take
// the new size and report Event::Resize. A program that blocks SIGINT and
// takes it with sigwaitinfo (the terminal program does) calls Interrupt()
// when it takes one; one that keeps SIGWINCH away from its probing threads
// the same way (a handler's signal would cut short their sleeps and waits)
// calls Resized(), and for SIGTERM and SIGHUP calls RestoreNow() before it
// ends.
//
// The handlers are the process's while a screen is open, so at most one
// screen is open at a time. For its life the screen sets LC_CTYPE to a UTF-8
// locale (the environment's, else C.UTF-8) when it is not one already, since
// curses draws multibyte text by the locale; open it before other threads
// depend on the locale.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "report/table/Row.h"

namespace watch {

// What one redraw shows: a title line, a hint line, the table, and notes
// under it (the path changes), as many as fit.
struct Frame {
  std::string title;
  std::string hint;
  std::vector<Row> rows;
  std::vector<std::string> notes;
};

enum class Event { Timeout, Quit, Interrupt, Resize };

class Screen {
 public:
  // Takes over the terminal that inFd (keys) and outFd (drawing) lead to.
  // Throws std::runtime_error when they are not a terminal, another screen is
  // open, curses does not know the terminal (TERM), or the terminal cannot
  // put the cursor where the table needs it (TERM=dumb).
  explicit Screen(int inFd = 0, int outFd = 1);
  ~Screen();

  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Redraws the whole frame; only the changed cells go out.
  void Draw(const Frame& frame);

  // Waits up to timeout for a key or a signal and says what came: q (or Q)
  // is Quit; Ctrl+C, SIGINT or Interrupt() is Interrupt; a new size is
  // Resize (then redraw). Other keys are ignored.
  Event Wait(std::chrono::milliseconds timeout);

  // The terminal's size as the screen knows it.
  int Lines() const;
  int Columns() const;

  // Gives the terminal back; later calls do nothing. After it the caller
  // prints on the normal screen.
  void Close();

  // Any thread, also a signal handler: the next Wait() reports Interrupt, or
  // takes the terminal's new size and reports Resize.
  static void Interrupt() noexcept;
  static void Resized() noexcept;
  // Async-signal-safe: the terminal back as it was, at once, without curses;
  // for a process that is about to end. Does nothing when no screen is open.
  static void RestoreNow() noexcept;

 private:
  struct State;
  State* state_;
};

}  // namespace watch
