/*
 * Answers name look-ups for tests in place of the system resolver, from tables filled beforehand
 * or by keeping the asker waiting. Table look-ups take one mutex, bump a counter and search a map
 * whose key was normalised the same way on insertion: names to lower case, IPv6 addresses to one
 * text form. The silent variant sends every question through one timed wait that a release ends
 * for good. A scoped object installs either kind and puts the earlier service back when destroyed.
 */
#include "tests/fakes/FakeNames.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/WaitLimit.h"

namespace fakenames {

namespace {
// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}
}  // namespace

std::uint32_t AddressOf(const std::string& dotted) {
  in_addr address{};
  if (::inet_pton(AF_INET, dotted.c_str(), &address) != 1) throw std::invalid_argument("not an address: " + dotted);
  return address.s_addr;
}

void TableNameService::AddForward(const std::string& name, const std::string& official, const std::string& address) {
  // Parsed before the lock and the insertion, so a malformed address throws with the table
  // unchanged.
  std::uint32_t value = AddressOf(address);
  std::lock_guard lock(mutex_);
  forward_[Lower(name)] = ForwardEntry{official, value, 0};
}

void TableNameService::AddReverse(const std::string& address, const std::string& name) {
  std::uint32_t value = AddressOf(address);
  std::lock_guard lock(mutex_);
  reverse_[value] = name;
}

// Shares the map slot with AddForward: whichever call came last for a name decides its outcome.
// IPv6 look-ups are unaffected. The code must not be 0, which Forward reads as success.
void TableNameService::FailName(const std::string& name, int code) {
  std::lock_guard lock(mutex_);
  forward_[Lower(name)] = ForwardEntry{{}, 0, code};
}

int TableNameService::Forward(const std::string& name, std::string& official, std::uint32_t& address) {
  std::lock_guard lock(mutex_);
  // Counted before the search, so misses and scripted failures count too; the outputs are written
  // only on success.
  ++forwardCalls_;
  lastForwardName_ = name;
  auto found = forward_.find(Lower(name));
  if (found == forward_.end()) return platform::WSAHOST_NOT_FOUND;
  if (found->second.code != 0) return found->second.code;
  official = found->second.official;
  address = found->second.address;
  return 0;
}

bool TableNameService::Reverse(std::uint32_t address, std::string& name) {
  std::lock_guard lock(mutex_);
  ++reverseCalls_;
  auto found = reverse_.find(address);
  if (found == reverse_.end()) return false;
  name = found->second;
  return true;
}

namespace {
// Gives equal addresses one spelling, so "2001:DB8:0::7" and "2001:db8::7" reach the same
// reverse6_ entry.
std::string Canonical6(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}
in6_addr Address6Of(const std::string& text) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) throw std::invalid_argument("not an address: " + text);
  return address;
}
}  // namespace

void TableNameService::AddForward6(const std::string& name, const std::string& official, const std::string& address) {
  std::string const canonical = Canonical6(Address6Of(address));
  std::lock_guard lock(mutex_);
  forward6_[Lower(name)] = {official, canonical};
}

void TableNameService::AddReverse6(const std::string& address, const std::string& name) {
  std::string const canonical = Canonical6(Address6Of(address));
  std::lock_guard lock(mutex_);
  reverse6_[canonical] = name;
}

int TableNameService::Forward6(const std::string& name, std::string& official, in6_addr& address) {
  std::lock_guard lock(mutex_);
  ++forward6Calls_;
  auto found = forward6_.find(Lower(name));
  if (found == forward6_.end()) return platform::WSAHOST_NOT_FOUND;
  official = found->second.first;
  // Cannot throw: AddForward6 stored text that Canonical6 produced.
  address = Address6Of(found->second.second);
  return 0;
}

bool TableNameService::Reverse6(const in6_addr& address, std::string& name) {
  std::lock_guard lock(mutex_);
  // The same counter as Reverse, so ReverseCalls() is the sum over both families.
  ++reverseCalls_;
  auto found = reverse6_.find(Canonical6(address));
  if (found == reverse6_.end()) return false;
  name = found->second;
  return true;
}

int TableNameService::Forward6Calls() const {
  std::lock_guard lock(mutex_);
  return forward6Calls_;
}

int TableNameService::ForwardCalls() const {
  std::lock_guard lock(mutex_);
  return forwardCalls_;
}

int TableNameService::ReverseCalls() const {
  std::lock_guard lock(mutex_);
  return reverseCalls_;
}

// Leaves the tables and the last forward name as they are.
void TableNameService::ResetCounts() {
  std::lock_guard lock(mutex_);
  forwardCalls_ = 0;
  reverseCalls_ = 0;
  forward6Calls_ = 0;
}

std::string TableNameService::LastForwardName() const {
  std::lock_guard lock(mutex_);
  return lastForwardName_;
}

int SilentNameService::Forward(const std::string&, std::string&, std::uint32_t&) {
  Hold();
  return platform::WSATRY_AGAIN;
}

bool SilentNameService::Reverse(std::uint32_t, std::string&) {
  Hold();
  return false;
}

int SilentNameService::Forward6(const std::string&, std::string&, in6_addr&) {
  Hold();
  return platform::WSATRY_AGAIN;
}

bool SilentNameService::Reverse6(const in6_addr&, std::string&) {
  Hold();
  return false;
}

int SilentNameService::Asking() const {
  std::lock_guard lock(mutex_);
  return asking_;
}

int SilentNameService::Asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

void SilentNameService::Release() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a waiter cannot miss the change between testing released_ and
    // going to sleep. It is never cleared, so later questions return at once.
    released_ = true;
  }
  changed_.notify_all();
}

void SilentNameService::Hold() {
  std::unique_lock lock(mutex_);
  ++asked_;
  ++asking_;
  // The wait gives up the mutex, so other questions can enter and Asking() can be read meanwhile.
  // Release and timeout end alike, hence the ignored result.
  changed_.wait_for(lock, testwait::kLimit, [this] { return released_; });
  --asking_;
}

// The service must outlive this object. Nested scopes must end in reverse order, since each
// restores the service it found.
ScopedNameService::ScopedNameService(platform::NameService& service)
    : previous_(platform::SetNameService(&service)) {}

ScopedNameService::~ScopedNameService() { platform::SetNameService(previous_); }

}  // namespace fakenames
