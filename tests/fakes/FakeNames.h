// A name service from a table, for tests: forward entries (name to official
// name and address), reverse entries (address to name) and names that fail
// with a resolver code. Names match without regard to letter case, as DNS
// names do; anything not in the table is not found. Safe to use from any
// number of threads at once; the counters tell what was asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/WinSock.h"

namespace fakenames {

class TableNameService : public platform::NameService {
 public:
  // `address` is a dotted text such as "10.0.0.1".
  void AddForward(const std::string& name, const std::string& official, const std::string& address);
  void AddReverse(const std::string& address, const std::string& name);
  // Forward look-ups of `name` fail with `code` (WSATRY_AGAIN, WSANO_DATA, ...).
  void FailName(const std::string& name, int code);
  // The same for IPv6; `address` is an IPv6 text such as "2001:db8::7".
  void AddForward6(const std::string& name, const std::string& official, const std::string& address);
  void AddReverse6(const std::string& address, const std::string& name);

  int Forward(const std::string& name, std::string& official, std::uint32_t& address) override;
  bool Reverse(std::uint32_t address, std::string& name) override;
  int Forward6(const std::string& name, std::string& official, in6_addr& address) override;
  bool Reverse6(const in6_addr& address, std::string& name) override;
  int Forward6Calls() const;

  int ForwardCalls() const;
  int ReverseCalls() const;
  // Starts both counts afresh.
  void ResetCounts();
  // The name asked for by the last forward look-up.
  std::string LastForwardName() const;

 private:
  struct ForwardEntry {
    std::string official;
    std::uint32_t address = 0;
    int code = 0;
  };

  mutable std::mutex mutex_;
  std::map<std::string, ForwardEntry> forward_;  // keyed by the lower-case name
  std::map<std::uint32_t, std::string> reverse_;
  std::map<std::string, std::pair<std::string, std::string>> forward6_;  // name: official, address text
  std::map<std::string, std::string> reverse6_;                         // address text: name
  int forward6Calls_ = 0;
  int forwardCalls_ = 0;
  int reverseCalls_ = 0;
  std::string lastForwardName_;
};

// A name server that never answers: every question waits until Release (or,
// so that a program that waits for the answer fails rather than hangs, until
// the tests' wait limit), then finds nothing. Tells a run that waits for a
// name from one that does not.
class SilentNameService : public platform::NameService {
 public:
  int Forward(const std::string& name, std::string& official, std::uint32_t& address) override;
  bool Reverse(std::uint32_t address, std::string& name) override;
  int Forward6(const std::string& name, std::string& official, in6_addr& address) override;
  bool Reverse6(const in6_addr& address, std::string& name) override;
  // Questions waiting for an answer, and all questions asked.
  int Asking() const;
  int Asked() const;
  // Every question, waiting or later, ends now.
  void Release();

 private:
  void Hold();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int asking_ = 0;  // guarded by mutex_, as the two below
  int asked_ = 0;
  bool released_ = false;
};

// Puts a table in place of the system's name service for its lifetime.
class ScopedNameService {
 public:
  explicit ScopedNameService(platform::NameService& service);
  ~ScopedNameService();
  ScopedNameService(const ScopedNameService&) = delete;
  ScopedNameService& operator=(const ScopedNameService&) = delete;

 private:
  platform::NameService* previous_;
};

// The address of a dotted text in network byte order (the system's parser).
std::uint32_t AddressOf(const std::string& dotted);

}  // namespace fakenames
