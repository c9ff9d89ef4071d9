// The scripted ICMP helper: the three entry points of the real helper,
// answering from per-TTL scripts, with the controls of FakeIcmp.h.
#include "tests/fakes/FakeIcmp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/IcmpApi.h"
#include "platform/Kernel.h"

namespace fakeicmp {

namespace {

constexpr std::uint32_t kInvalidHandleError = 6;  // the system's ERROR_INVALID_HANDLE
constexpr std::uint8_t kReplyTtl = 64;

struct Script {
  std::vector<Outcome> outcomes;
  std::size_t next = 0;
};

struct State {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::uint8_t, Script> scripts;
  Outcome fallback = Failure(platform::IP_REQ_TIMED_OUT);
  bool failCreate = false;
  int createsAllowed = -1;  // FailCreatesAfter; negative: no such limit
  bool releaseHeld = false;
  bool ignoreCancel = false;
  void (*closeObserver)() = nullptr;
  std::uint64_t generation = 0;  // bumped by Reset, which lets held requests go too
  std::uintptr_t lastHandle = 0;
  std::set<std::uintptr_t> open;
  std::set<std::uintptr_t> cancelled;  // handles whose requests a cancel ends
  std::map<std::uintptr_t, std::uint32_t> flowOf;          // IcmpSetFlow of open handles
  std::map<std::uint8_t, std::vector<std::uint32_t>> flows;  // per TTL, in the order sent
  std::set<std::uintptr_t> keepOf;                            // IcmpKeepFlowIdentifier of open handles
  std::map<std::uint8_t, std::vector<bool>> kept;             // per TTL, whether each request kept it
  Counters counters;
  LastRequest last;
};

State& state() {
  static State s;
  return s;
}

// The outcome of the next request with `ttl`; the caller holds the lock.
Outcome NextOutcome(State& s, std::uint8_t ttl) {
  auto found = s.scripts.find(ttl);
  if (found == s.scripts.end() || found->second.outcomes.empty()) return s.fallback;
  Script& script = found->second;
  Outcome outcome = script.outcomes[std::min(script.next, script.outcomes.size() - 1)];
  if (script.next < script.outcomes.size()) ++script.next;
  return outcome;
}

bool AllBytesAreX(const void* data, std::uint16_t size) {
  if (data == nullptr) return size == 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0x58; });
}

// Writes one reply record, and as much of the payload as fits after it.
void WriteReply(const Outcome& outcome, const void* payload, std::uint16_t size, void* buffer,
                std::uint32_t bufferSize) {
  platform::ICMP_ECHO_REPLY record{};
  record.Address = outcome.address;
  record.Status = outcome.status;
  record.RoundTripTime = outcome.rtt;
  std::uint32_t room = bufferSize - sizeof record;
  std::uint16_t copied = payload != nullptr ? static_cast<std::uint16_t>(std::min<std::uint32_t>(size, room)) : 0;
  record.DataSize = copied;
  record.Data = sizeof record;
  record.Options.Ttl = kReplyTtl;
  std::memcpy(buffer, &record, sizeof record);
  if (copied != 0) std::memcpy(static_cast<unsigned char*>(buffer) + sizeof record, payload, copied);
}

}  // namespace

void Reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts.clear();
  s.fallback = Failure(platform::IP_REQ_TIMED_OUT);
  s.failCreate = false;
  s.createsAllowed = -1;
  s.releaseHeld = false;
  s.ignoreCancel = false;
  s.cancelled.clear();
  s.flowOf.clear();
  s.keepOf.clear();
  s.kept.clear();
  s.flows.clear();
  s.closeObserver = nullptr;
  ++s.generation;
  s.counters = Counters{};
  s.last = LastRequest{};
  s.released.notify_all();
}

void SetScript(std::uint8_t ttl, std::vector<Outcome> outcomes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.scripts[ttl] = Script{std::move(outcomes), 0};
}

void SetDefault(Outcome outcome) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fallback = outcome;
}

void FailCreate(bool fail) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.failCreate = fail;
}

void ReleaseHeld() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.releaseHeld = true;
  s.released.notify_all();
}

void FailCreatesAfter(int count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.createsAllowed = count;
}

void IgnoreCancel(bool ignore) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.ignoreCancel = ignore;
}

void SetCloseObserver(void (*observer)()) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.closeObserver = observer;
}

Counters GetCounters() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.counters;
}

LastRequest GetLastRequest() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.last;
}

std::vector<std::uint32_t> FlowsSent(std::uint8_t ttl) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto const found = s.flows.find(ttl);
  return found == s.flows.end() ? std::vector<std::uint32_t>{} : found->second;
}

std::vector<bool> KeptSent(std::uint8_t ttl) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto const found = s.kept.find(ttl);
  return found == s.kept.end() ? std::vector<bool>{} : found->second;
}

std::string FakeModulePath() { return HALVORO_FAKE_ICMP_PATH; }
std::string MissingEntryModulePath() { return HALVORO_FAKE_ICMP_NOENTRY_PATH; }

}  // namespace fakeicmp

extern "C" {

platform::HANDLE IcmpCreateFile() {
  auto& s = fakeicmp::state();
  std::lock_guard lock(s.mutex);
  if (s.failCreate || (s.createsAllowed >= 0 && s.counters.created >= s.createsAllowed)) {
    // As the helper says when it has no descriptor left.
    platform::SetLastError(platform::IP_NO_RESOURCES);
    return platform::INVALID_HANDLE_VALUE;
  }
  std::uintptr_t handle = ++s.lastHandle;
  s.open.insert(handle);
  ++s.counters.created;
  return reinterpret_cast<platform::HANDLE>(handle);
}

int IcmpCloseHandle(platform::HANDLE icmpHandle) {
  auto& s = fakeicmp::state();
  std::lock_guard lock(s.mutex);
  if (s.open.count(reinterpret_cast<std::uintptr_t>(icmpHandle)) == 0) return 0;
  if (s.closeObserver != nullptr) s.closeObserver();
  s.open.erase(reinterpret_cast<std::uintptr_t>(icmpHandle));
  s.cancelled.erase(reinterpret_cast<std::uintptr_t>(icmpHandle));
  s.flowOf.erase(reinterpret_cast<std::uintptr_t>(icmpHandle));
  s.keepOf.erase(reinterpret_cast<std::uintptr_t>(icmpHandle));
  ++s.counters.closed;
  return 1;
}

int IcmpCancelHandle(platform::HANDLE icmpHandle) {
  auto& s = fakeicmp::state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  ++s.counters.cancels;
  if (!s.ignoreCancel) s.cancelled.insert(handle);
  s.released.notify_all();
  return 1;
}

int IcmpSetFlow(platform::HANDLE icmpHandle, std::uint32_t flow) {
  auto& s = fakeicmp::state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  s.flowOf[handle] = flow;
  return 1;
}

int IcmpKeepFlowIdentifier(platform::HANDLE icmpHandle, int keep) {
  auto& s = fakeicmp::state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  if (keep != 0)
    s.keepOf.insert(handle);
  else
    s.keepOf.erase(handle);
  return 1;
}

std::uint32_t IcmpSendEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                           std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
  auto& s = fakeicmp::state();
  std::unique_lock lock(s.mutex);
  ++s.counters.sent;
  const platform::IP_OPTION_INFORMATION options =
      requestOptions != nullptr ? *requestOptions : platform::IP_OPTION_INFORMATION{};
  const std::uint8_t ttl = options.Ttl;
  s.last = fakeicmp::LastRequest{destinationAddress, ttl, requestSize, replySize, timeout,
                                 fakeicmp::AllBytesAreX(requestData, requestSize), options.Tos, options.Flags,
                                 options.OptionsSize};
  if (s.open.count(reinterpret_cast<std::uintptr_t>(icmpHandle)) == 0) {
    platform::SetLastError(fakeicmp::kInvalidHandleError);
    return 0;
  }
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  const auto flow = s.flowOf.find(handle);
  s.flows[ttl].push_back(flow == s.flowOf.end() ? 0 : flow->second);
  s.kept[ttl].push_back(s.keepOf.count(handle) != 0);
  auto cancelled = [&] { return s.cancelled.count(handle) != 0; };
  ++s.counters.inFlight;
  fakeicmp::Outcome outcome = fakeicmp::NextOutcome(s, ttl);
  if (outcome.hold && !cancelled()) {
    ++s.counters.held;
    const std::uint64_t generation = s.generation;
    s.released.wait(lock, [&] { return s.releaseHeld || s.generation != generation || cancelled(); });
    --s.counters.held;
  }
  if (outcome.delayMs != 0)
    s.released.wait_for(lock, std::chrono::milliseconds(outcome.delayMs), cancelled);
  const bool aborted = cancelled();
  if (aborted) ++s.counters.aborted;
  lock.unlock();

  std::uint32_t count = 0;
  if (aborted) {
    platform::SetLastError(platform::ERROR_OPERATION_ABORTED);
  } else if (!outcome.reply) {
    platform::SetLastError(outcome.error);
  } else if (replyBuffer == nullptr || replySize < sizeof(platform::ICMP_ECHO_REPLY)) {
    platform::SetLastError(platform::IP_BUF_TOO_SMALL);
  } else {
    fakeicmp::WriteReply(outcome, requestData, requestSize, replyBuffer, replySize);
    count = 1;
  }
  lock.lock();
  --s.counters.inFlight;
  return count;
}

}  // extern "C"
