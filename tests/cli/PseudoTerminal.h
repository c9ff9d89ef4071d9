// A program on the slave side of a new pseudo-terminal, for the tests of the
// live screen: what it draws is read from the master side, the terminal is
// resized and typed at as a user would, and its modes are compared with those
// it had before the program started.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/WaitLimit.h"

namespace clitest {

// The terminal settings a program may change and must give back.
inline bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class PseudoTerminal {
 public:
  // A terminal of 24 rows by 80 columns; its modes now are ModesBefore().
  PseudoTerminal() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    tcgetattr(slave_, &before_);
  }
  ~PseudoTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, side_, pidfd_})
      if (fd >= 0) close(fd);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Starts argv[0] with `env` as a new session whose controlling terminal
  // this one is, on its standard input, output and error. With `sideLines`
  // its descriptor 3 is a pipe, and what it writes there is gathered in
  // SideText().
  void Start(const char* const argv[], const char* const env[], bool sideLines = false) {
    int side[2] = {-1, -1};
    if (sideLines && pipe2(side, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (sideLines) dup2(side[1], 3);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(env));
      _exit(127);
    }
    if (sideLines) close(side[1]);
    side_ = side[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }

  // Waits (bounded) until `done` holds, reading the terminal and the side
  // descriptor meanwhile; false when the time ran out or the program ended
  // first.
  template <typename Condition>
  bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    while (!done()) {
      if (exited_) {
        DrainAll();
        return done();
      }
      if (!Pump(deadline)) return false;
      Reap();
    }
    return true;
  }

  // Waits (bounded) until `text` came on the terminal after `from`.
  bool WaitForOutput(const std::string& text, std::size_t from = 0) {
    return WaitUntil([&] { return output_.find(text, from) != std::string::npos; });
  }

  // Waits (bounded) for the program to end; its wait status, or -1.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + testwait::kLimit;
    for (Reap(); !exited_; Reap())
      if (!Pump(deadline)) return -1;
    DrainAll();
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
  const std::string& SideText() const { return side_text_; }

 private:
  static bool Drain(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  // What the program wrote before it ended is in the terminal's buffer.
  void DrainAll() {
    while (Drain(master_, output_)) {
    }
    while (side_ >= 0 && Drain(side_, side_text_)) {
    }
  }

  // One wait for the terminal's output, a side line or the program's end;
  // false once the deadline has passed.
  bool Pump(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[] = {{master_, POLLIN, 0}, {side_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) return errno == EINTR;
    if (fds[0].revents & POLLIN) Drain(master_, output_);
    if (fds[1].revents & POLLIN) Drain(side_, side_text_);
    return true;
  }

  void Reap() {
    int status = 0;
    if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  int side_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::string output_;
  std::string side_text_;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace clitest
