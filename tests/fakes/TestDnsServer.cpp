/*
 * Runs dnsmasq as a child process on a loopback port and learns from its log when it is ready. The
 * constructor writes the configuration and calls Launch with fresh ports until one start succeeds.
 * Launch forks, hands the log pipe to a reader thread and waits until that thread reports a start
 * or the end of the log. Stop ends the child first and then joins the reader. The silent server
 * only holds a bound socket.
 */
#include "tests/fakes/TestDnsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fakedns {
namespace {

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

// A UDP socket bound to a free port on 127.0.0.1, and that port.
int BoundUdpSocket(int& port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one at the bind, and getsockname reads
  // back which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::generic_category(), "bind");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A UDP port on loopback that was free a moment ago.
int FreeUdpPort() {
  int port = 0;
  close(BoundUdpSocket(port));
  return port;
}

}  // namespace

std::string DnsServer::Unusable() {
  if (access(kDnsmasq, X_OK) != 0) return std::string(kDnsmasq) + " (dnsmasq-base) is missing";
  return {};
}

DnsServer::DnsServer(const std::vector<std::string>& confLines) {
  char path[] = "/tmp/halvoro-dns-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
  close(fd);
  confFile_ = path;
  {
    // The block closes the stream, so the lines are flushed to the file before dnsmasq reads it.
    std::ofstream conf(confFile_);
    for (const std::string& line : confLines) conf << line << '\n';
  }
  // The port may be taken between the look and dnsmasq's bind: then try another.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (Launch(confFile_, FreeUdpPort())) return;
  }
  // A constructor that throws gets no destructor call, so the file is removed here. The log is
  // that of the last attempt, and its reader has been joined, so no lock is needed.
  std::remove(confFile_.c_str());
  throw std::runtime_error("dnsmasq did not start: " + log_);
}

DnsServer::~DnsServer() {
  Stop();
  std::remove(confFile_.c_str());
}

std::string DnsServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool DnsServer::Launch(const std::string& confFile, int port) {
  int pipeFds[2];
  // Close-on-exec keeps both ends out of dnsmasq; the copy that dup2 makes on stderr lacks the
  // flag and survives the exec.
  if (pipe2(pipeFds, O_CLOEXEC) < 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::vector<std::string> args = {kDnsmasq,
                                   "--keep-in-foreground",
                                   "--conf-file=" + confFile,
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--no-poll",
                                   "--no-negcache",
                                   "--cache-size=0",
                                   "--local=/#/",
                                   "--listen-address=127.0.0.1",
                                   "--bind-interfaces",
                                   "--port=" + std::to_string(port),
                                   "--log-facility=-"};
  // Started as root, dnsmasq would otherwise switch to another user, and Linux clears the
  // parent-death signal on such a change.
  if (geteuid() == 0) {
    args.push_back("--user=root");
    args.push_back("--group=root");
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the exec. Built
  // before the fork, as the child must not allocate.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The server goes with the test: also when the test is killed, since the
  // kernel then ends the server too (only async-signal-safe calls in the child).
  const pid_t parent = getpid();
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // If the parent died before prctl took effect, no signal would come; the changed parent id
    // reveals that.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (dup2(pipeFds[1], STDERR_FILENO) < 0 || (devNull >= 0 && dup2(devNull, STDIN_FILENO) < 0)) _exit(127);
    execv(kDnsmasq, argv.data());
    _exit(127);
  }
  const int forkError = errno;
  if (devNull >= 0) close(devNull);
  // With this write end left open, the reader would never see the end of the log when the child
  // exits.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    throw std::system_error(forkError, std::generic_category(), "fork for dnsmasq");
  }
  {
    // Reset before the reader starts: an ended_ left from a failed attempt would end the wait
    // below at once.
    std::lock_guard lock(mutex_);
    started_ = ended_ = false;
    log_.clear();
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = pipeFds[0]] { ReadLog(fd); });

  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return started_ || ended_; });
  if (started_) {
    port_ = port;
    // Read once at the start: it need not outlive that.
    std::remove(confFile.c_str());
    return true;
  }
  // Stop joins the reader, which needs this mutex to set ended_; holding it here would deadlock.
  lock.unlock();
  Stop();
  return false;
}

// dnsmasq logs "started, version ..." once its sockets are bound; the log is
// read to its end, so that dnsmasq never blocks on a full pipe.
void DnsServer::ReadLog(int fd) {
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(mutex_);
    log_.append(buffer, static_cast<std::size_t>(got));
    // Keeps the newest 65536 bytes: at 65600, the oldest 64 go. Searching the kept log rather than
    // the buffer finds the start message even when two reads split it.
    if (log_.size() > 65536) log_.erase(0, log_.size() - 65536);
    if (!started_ && log_.find("started, version") != std::string::npos) {
      started_ = true;
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void DnsServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // The child is reaped, so its id may be reused; -1 keeps a second Stop from signalling a
    // stranger.
    pid_ = -1;
  }
  // Joined after the child's end, which closes the pipe and lets the reader's loop finish.
  if (reader_.joinable()) reader_.join();
}

// Nothing reads the socket, but being bound it keeps the kernel from reporting the port
// unreachable, so a client waits for its own timeout.
SilentServer::SilentServer() : fd_(BoundUdpSocket(port_)) {}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace fakedns
