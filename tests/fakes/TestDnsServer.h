// Name servers on loopback for tests: dnsmasq answering from records a test
// gives it, and a server that never answers.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakedns {

// dnsmasq on 127.0.0.1 at a free port, answering only from `confLines`
// (lines of a dnsmasq configuration file, e.g. txt-record=NAME,"TEXT", whose
// quoted text may hold \e, \t, \n and the like) and NXDOMAIN for every other
// name; it never asks anyone else unless a line says server=/NAME/ADDRESS.
class DnsServer {
 public:
  explicit DnsServer(const std::vector<std::string>& confLines);
  ~DnsServer();

  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // "127.0.0.1:PORT", as a name server setting takes it.
  std::string Address() const;
  int Port() const { return port_; }

  // Why no such server can run here, or empty.
  static std::string Unusable();

 private:
  bool Launch(const std::string& confFile, int port);
  void ReadLog(int fd);
  void Stop();

  std::string confFile_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;  // guarded by mutex_
  bool ended_ = false;    // guarded by mutex_
  std::string log_;       // guarded by mutex_
};

// A UDP socket on 127.0.0.1 that takes questions and answers none.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Address() const;
  int Port() const { return port_; }

 private:
  int port_ = 0;  // before fd_: the socket's making sets it
  int fd_ = -1;
};

}  // namespace fakedns
