// Runs the built program as a child with its output in pipes, for tests of
// what a user of the terminal sees: exit statuses, standard output and error.
#pragma once

#include <string>
#include <vector>

namespace clitest {

// Where the child's standard output goes when it is not the usual pipe.
struct StandardOutput {
  static constexpr int kPipe = -2;    // a pipe read into Out()
  static constexpr int kClosed = -1;  // no descriptor 1 at all
  int fd = kPipe;                     // else this descriptor of ours
  bool ignoreSigpipe = false;         // the child starts with SIGPIPE ignored
};

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, StandardOutput output = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until `text` has appeared or the child closed it;
  // gives up after `limitSeconds` (a guard against hanging, not a measurement).
  bool WaitForOutput(const std::string& text, int limitSeconds);
  void Signal(int signal) const;
  // Waits until the child's own network namespace, one other than this
  // process's, has sent at least `count` ICMP echo requests (the kernel's
  // counter); false after `limitSeconds`. A child still in this process's
  // namespace counts nothing: the counter then is this namespace's.
  bool WaitForEchoRequests(long count, int limitSeconds) const;
  // Waits until a `signal` sent to the child is no longer pending, that is,
  // taken by the child; false after `limitSeconds`.
  bool WaitForSignalTaken(int signal, int limitSeconds) const;
  // Waits for the child's end and collects the rest of its output. Returns
  // the exit status, 128 + the signal for a child killed by one, or -1 when
  // the child is still running after `limitSeconds` (it is killed then).
  int Wait(int limitSeconds);

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }

 private:
  void ReadAvailable(int timeoutMs);

  int pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
};

// Runs to the end (with a generous guard) and returns the exit status.
int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err);

// The lines of a program's output, without their line ends; a last line
// without one counts too.
std::vector<std::string> Lines(const std::string& text);

}  // namespace clitest
