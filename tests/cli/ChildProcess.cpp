/*
 * Starts a program with posix_spawn, its standard error and by default its standard output going
 * into pipes, and gathers what arrives in two strings. The constructor spawns, the waiting methods
 * pull data through one non-looping read step, and the destructor kills and reaps a child that was
 * not waited for. A positive process id means the child is not yet reaped; a descriptor of -1
 * means that stream has ended. Other waits poll the child's files under /proc instead of its
 * output.
 */
#include "tests/cli/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <stdexcept>

#include "tests/WaitLimit.h"

extern char** environ;

namespace clitest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, StandardOutput output) {
  int out[2], err[2];
  // Close-on-exec keeps these four descriptors out of the child; the copies that dup2 makes on 1
  // and 2 lack the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output.fd == StandardOutput::kPipe)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else if (output.fd == StandardOutput::kClosed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else
    posix_spawn_file_actions_adddup2(&actions, output.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the signals that end a run (and SIGPIPE, unless
  // asked to ignore it) unblocked and at their defaults, whatever this
  // process did with them.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signo);
  if (!output.ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  // posix_spawn wants writable char pointers, so they point into this copy, which must stay
  // unchanged until the call returns.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // An ignored signal stays ignored across exec, the only way to hand it on.
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  // The disposition belongs to the whole process, so it is put back right after the spawn.
  if (output.ignoreSigpipe) sigaction(SIGPIPE, &ignore, &previous);
  int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
  if (output.ignoreSigpipe) sigaction(SIGPIPE, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // With our write ends left open, the reads would never see end of file and Wait would not
  // finish. When standard output goes elsewhere, closing this one makes its pipe end at once.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

// One step: waits up to the timeout, then reads at most 4096 bytes from each ready stream. poll
// skips negative descriptors, so with both streams ended this is just a pause.
void ChildProcess::ReadAvailable(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // A closed pipe with nothing left may report only POLLHUP; the read then returns 0, which
    // marks the stream as ended.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
    if (got == 0) {
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, int limitSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (out_.find(text) == std::string::npos) {
    if (outFd_ < 0 || std::chrono::steady_clock::now() > end) return false;
    ReadAvailable(100);
  }
  return true;
}

void ChildProcess::Signal(int signal) const {
  // After Wait the id is -1, and kill(-1) would signal every process we may signal.
  if (pid_ > 0) kill(pid_, signal);
}

namespace {

// Polls `condition` until it holds or `limitSeconds` have passed.
template <typename Condition>
bool PollUntil(Condition condition, int limitSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The value of `field` in the "Icmp:" lines of a snmp file, or -1.
long IcmpCounter(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  std::string names, values;
  while (std::getline(in, names)) {
    // Names and values come as two lines in the same order: "Icmp: A B" then "Icmp: 5 3" gives 3
    // for B. The blank in the prefix keeps "IcmpMsg:" lines out.
    if (names.rfind("Icmp: ", 0) != 0 || !std::getline(in, values)) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == field) return std::stol(value);
    }
  }
  return -1;
}

// The mask of a "Key:\t<hex>" line of a status file, or 0.
unsigned long long StatusMask(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()), nullptr, 16);
  }
  return 0;
}

// Whether two paths name the same file (the same device and inode).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first{}, second{};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Whether process `pid` is in a network namespace other than this process's.
bool InOtherNetworkNamespace(int pid) {
  const std::string theirs = "/proc/" + std::to_string(pid) + "/ns/net";
  struct stat probe{};
  // The separate stat matters: SameFile is also false for a missing file, so a vanished process
  // would otherwise pass as being elsewhere.
  return stat(theirs.c_str(), &probe) == 0 && !SameFile(theirs, "/proc/self/ns/net");
}

}  // namespace

bool ChildProcess::WaitForEchoRequests(long count, int limitSeconds) const {
  const std::string file = "/proc/" + std::to_string(pid_) + "/net/snmp";
  // The namespace is checked anew at each poll and before the counter, as the child may change it
  // after its start.
  return PollUntil([&] { return InOtherNetworkNamespace(pid_) && IcmpCounter(file, "OutEchos") >= count; },
                   limitSeconds);
}

bool ChildProcess::WaitForSignalTaken(int signal, int limitSeconds) const {
  const std::string file = "/proc/" + std::to_string(pid_) + "/status";
  // Signal n is bit n - 1: SIGINT, 2, gives mask 2. Call this after sending, since a clear bit
  // counts as taken; so does an unreadable status file, which yields 0.
  const unsigned long long bit = 1ull << (signal - 1);
  return PollUntil([&] { return (StatusMask(file, "ShdPnd:") & bit) == 0; }, limitSeconds);
}

// Output is drained while waiting, because a child blocked on a full pipe would never exit.
int ChildProcess::Wait(int limitSeconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > end) return -1;  // the destructor kills it
    ReadAvailable(50);
  }
  // The child is reaped and its number may be reused, so Signal and the destructor must no longer
  // use it. What is still in the pipes is read next.
  pid_ = -1;
  while (outFd_ >= 0 || errFd_ >= 0) ReadAvailable(1000);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child ended by SIGKILL, 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  ChildProcess child(argv);
  int status = child.Wait(testwait::kLimitSeconds);
  // Either pointer may be null. The output is copied after a timeout too, when the status is -1.
  if (out) *out = child.Out();
  if (err) *err = child.Err();
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  // "a\nb" and "a\nb\n" both give two lines; empty text gives none.
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

}  // namespace clitest
