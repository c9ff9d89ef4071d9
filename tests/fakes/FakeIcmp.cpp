// The scripted ICMP helper: the entry points of the real helper, answering
// from per-TTL scripts, with the controls of FakeIcmp.h. This file exports the
// blocking request only; the split request (start, descriptor, take) is here
// too, for the module that exports it (FakeIcmpSplit.cpp).
#include "tests/fakes/FakeIcmp.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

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
#include "tests/fakes/FakeIcmpEntries.h"

namespace fakeicmp {

namespace {

constexpr std::uint32_t kInvalidHandleError = 6;  // the system's ERROR_INVALID_HANDLE
constexpr std::uint8_t kReplyTtl = 64;

struct Script {
  std::vector<Outcome> outcomes;
  std::size_t next = 0;
};

// A split request that waits on a handle until it is taken.
struct Waiting {
  Outcome outcome;
  std::vector<unsigned char> payload;  // the request's data, for the reply record
  bool hasPayload = false;
  bool held = false;       // waits for ReleaseHeld() or Reset() before its delay runs
  bool aborted = false;    // a cancel ended it; ready at once
  bool counted = true;     // still in the counters (false once a Reset cleared them)
  timespec readyAt{};      // when not held: when its outcome is ready (CLOCK_MONOTONIC)
};

// A prober's reply that waits to be taken.
struct Planted {
  Outcome outcome;
  std::uint16_t sequence = 0;
  std::uint32_t destination = 0;
  std::int64_t receivedNs = 0;  // what it tells of its arrival
  bool held = false;            // waits for ReleaseHeld() or Reset() before its delay runs
  // A forged answer: ready once the request of its sequence has gone out.
  bool awaitsItsRequest = false;
  timespec readyAt{};
};

struct Prober {
  int timer = -1;  // readable while a reply is ready
  std::vector<Planted> planted;
};

struct State {
  std::mutex mutex;
  std::set<std::thread::id> senders;  // the threads that sent since Reset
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
  std::map<std::uintptr_t, Waiting> waiting;                  // the split request waiting on a handle
  std::map<std::uintptr_t, int> timerOf;                      // each handle's descriptor, from its first start
  std::map<std::uintptr_t, Prober> probers;
  Counters counters;
  LastRequest last;
};

State& state() {
  static State s;
  return s;
}

// The caller holds the lock.
void CountSender(State& s) {
  s.senders.insert(std::this_thread::get_id());
  s.counters.senderThreads = static_cast<int>(s.senders.size());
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

timespec Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec Later(timespec at, std::uint32_t ms) {
  at.tv_sec += static_cast<time_t>(ms / 1000);
  at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (at.tv_nsec >= 1000000000L) {
    at.tv_nsec -= 1000000000L;
    ++at.tv_sec;
  }
  return at;
}

bool NotBefore(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Arms a handle's descriptor to turn readable at `at` (at once when that has
// passed); a zero `at` disarms it, and either forgets an earlier expiry.
void ArmTimer(int timer, const timespec& at) {
  itimerspec setting{};
  setting.it_value = at;
  timerfd_settime(timer, TFD_TIMER_ABSTIME, &setting, nullptr);
}

// Starts the delay of a split request that no hold keeps back.
void Schedule(State& s, std::uintptr_t handle, Waiting& request) {
  request.readyAt = Later(Now(), request.outcome.delayMs);
  ArmTimer(s.timerOf.at(handle), request.readyAt);
}

// Makes a held split request go on, as ReleaseHeld or Reset does.
void Unhold(State& s, std::uintptr_t handle, Waiting& request) {
  if (!request.held) return;
  request.held = false;
  if (request.counted) --s.counters.held;
  Schedule(s, handle, request);
}

bool IsReady(const Waiting& request) { return !request.held && NotBefore(Now(), request.readyAt); }

// Ends the split request waiting on a handle, if any; the caller holds the lock.
void EndWaiting(State& s, std::uintptr_t handle) {
  auto const found = s.waiting.find(handle);
  if (found == s.waiting.end()) return;
  if (found->second.counted) {
    --s.counters.inFlight;
    if (found->second.held) --s.counters.held;
  }
  s.waiting.erase(found);
  ArmTimer(s.timerOf.at(handle), timespec{});
}

// The request's fields as the last one sent; the caller holds the lock.
void NoteRequest(State& s, std::uint32_t destination, const void* data, std::uint16_t size,
                 const platform::IP_OPTION_INFORMATION& options, std::uint32_t replySize, std::uint32_t timeout) {
  s.last = LastRequest{destination, options.Ttl, size, replySize, timeout, AllBytesAreX(data, size),
                       options.Tos, options.Flags, options.OptionsSize};
}

// The flow and kept identifier that a request sent on a handle travels with.
void NoteFlow(State& s, std::uintptr_t handle, std::uint8_t ttl) {
  const auto flow = s.flowOf.find(handle);
  s.flows[ttl].push_back(flow == s.flowOf.end() ? 0 : flow->second);
  s.kept[ttl].push_back(s.keepOf.count(handle) != 0);
}

std::int64_t RealTimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool Takeable(const Planted& planted) { return !planted.held && !planted.awaitsItsRequest; }

// Arms the prober's descriptor for its earliest reply (disarmed without one).
void ArmProber(Prober& prober) {
  const Planted* earliest = nullptr;
  for (const Planted& planted : prober.planted) {
    if (Takeable(planted) && (earliest == nullptr || !NotBefore(planted.readyAt, earliest->readyAt))) {
      earliest = &planted;
    }
  }
  // A zero time disarms; one already passed fires at once.
  timespec at = earliest != nullptr ? earliest->readyAt : timespec{};
  if (earliest != nullptr && at.tv_sec == 0 && at.tv_nsec == 0) at.tv_nsec = 1;
  ArmTimer(prober.timer, at);
}

// Drops a prober's replies from the counters; the caller holds the lock.
void UncountPlanted(State& s, const Planted& planted) {
  if (planted.awaitsItsRequest) return;
  --s.counters.inFlight;
  if (planted.held) --s.counters.held;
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
  for (auto& [handle, request] : s.waiting) {
    Unhold(s, handle, request);
    request.counted = false;
  }
  for (auto& [handle, prober] : s.probers) {
    prober.planted.clear();
    ArmProber(prober);
  }
  s.counters = Counters{};
  s.senders.clear();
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
  for (auto& [handle, request] : s.waiting) Unhold(s, handle, request);
  for (auto& [handle, prober] : s.probers) {
    for (Planted& planted : prober.planted) {
      if (!planted.held) continue;
      planted.held = false;
      --s.counters.held;
      planted.readyAt = Later(Now(), planted.outcome.delayMs);
    }
    ArmProber(prober);
  }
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
std::string SplitModulePath() { return HALVORO_FAKE_ICMP_SPLIT_PATH; }

namespace entries {

platform::HANDLE CreateFile() {
  auto& s = state();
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

int CloseHandle(platform::HANDLE icmpHandle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (auto const prober = s.probers.find(handle); prober != s.probers.end()) {
    for (const Planted& planted : prober->second.planted) UncountPlanted(s, planted);
    ::close(prober->second.timer);
    s.probers.erase(prober);
    --s.counters.probersOpen;
    return 1;
  }
  if (s.open.count(handle) == 0) return 0;
  if (s.closeObserver != nullptr) s.closeObserver();
  EndWaiting(s, handle);
  if (auto const timer = s.timerOf.find(handle); timer != s.timerOf.end()) {
    ::close(timer->second);
    s.timerOf.erase(timer);
  }
  s.open.erase(handle);
  s.cancelled.erase(handle);
  s.flowOf.erase(handle);
  s.keepOf.erase(handle);
  ++s.counters.closed;
  return 1;
}

int CancelHandle(platform::HANDLE icmpHandle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  ++s.counters.cancels;
  if (!s.ignoreCancel) {
    s.cancelled.insert(handle);
    if (auto const found = s.waiting.find(handle); found != s.waiting.end() && !found->second.aborted) {
      Waiting& request = found->second;
      if (request.held && request.counted) --s.counters.held;
      request.held = false;
      request.aborted = true;
      ++s.counters.aborted;
      request.readyAt = Now();
      ArmTimer(s.timerOf.at(handle), request.readyAt);
    }
  }
  s.released.notify_all();
  return 1;
}

int SetFlow(platform::HANDLE icmpHandle, std::uint32_t flow) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  s.flowOf[handle] = flow;
  return 1;
}

int KeepFlowIdentifier(platform::HANDLE icmpHandle, int keep) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) return 0;
  if (keep != 0)
    s.keepOf.insert(handle);
  else
    s.keepOf.erase(handle);
  return 1;
}

std::uint32_t SendEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                       std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                       void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  ++s.counters.sent;
  CountSender(s);
  const platform::IP_OPTION_INFORMATION options =
      requestOptions != nullptr ? *requestOptions : platform::IP_OPTION_INFORMATION{};
  const std::uint8_t ttl = options.Ttl;
  NoteRequest(s, destinationAddress, requestData, requestSize, options, replySize, timeout);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) {
    platform::SetLastError(kInvalidHandleError);
    return 0;
  }
  EndWaiting(s, handle);  // a blocking request gives up a split one
  NoteFlow(s, handle, ttl);
  auto cancelled = [&] { return s.cancelled.count(handle) != 0; };
  ++s.counters.inFlight;
  Outcome outcome = NextOutcome(s, ttl);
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
    WriteReply(outcome, requestData, requestSize, replyBuffer, replySize);
    count = 1;
  }
  lock.lock();
  --s.counters.inFlight;
  return count;
}

int StartEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
              std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.counters.sent;
  CountSender(s);
  const platform::IP_OPTION_INFORMATION options =
      requestOptions != nullptr ? *requestOptions : platform::IP_OPTION_INFORMATION{};
  const std::uint8_t ttl = options.Ttl;
  // No reply buffer and no timeout go with a start: the caller keeps both.
  NoteRequest(s, destinationAddress, requestData, requestSize, options, 0, 0);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) {
    platform::SetLastError(kInvalidHandleError);
    return 0;
  }
  EndWaiting(s, handle);  // the one before is given up
  NoteFlow(s, handle, ttl);
  Waiting request;
  request.outcome = NextOutcome(s, ttl);
  if (s.cancelled.count(handle) != 0) {
    // As a blocking request after a cancel: it ends at once, not sent.
    ++s.counters.aborted;
    platform::SetLastError(platform::ERROR_OPERATION_ABORTED);
    return 0;
  }
  if (s.timerOf.count(handle) == 0) {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) {
      platform::SetLastError(platform::IP_NO_RESOURCES);
      return 0;
    }
    s.timerOf[handle] = timer;
  }
  if (requestData != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(requestData);
    request.payload.assign(bytes, bytes + requestSize);
    request.hasPayload = true;
  }
  request.held = request.outcome.hold && !s.releaseHeld;
  ++s.counters.inFlight;
  Waiting& waiting = s.waiting[handle] = std::move(request);
  if (waiting.held)
    ++s.counters.held;  // its descriptor stays disarmed until the release
  else
    Schedule(s, handle, waiting);
  return 1;
}

int StartEcho6(platform::HANDLE icmpHandle, const sockaddr_in6*, const sockaddr_in6*, void*, std::uint16_t,
               platform::IP_OPTION_INFORMATION*) {
  // No IPv6 here, as on the blocking side: nothing is sent, nothing waits.
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) {
    platform::SetLastError(kInvalidHandleError);
    return 0;
  }
  EndWaiting(s, handle);
  platform::SetLastError(platform::IP_GENERAL_FAILURE);
  return 0;
}

int EchoDescriptor(platform::HANDLE icmpHandle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.waiting.count(handle) == 0) return -1;
  return s.timerOf.at(handle);
}

std::uint32_t TakeEcho(platform::HANDLE icmpHandle, void* replyBuffer, std::uint32_t replySize, int timedOut) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  const auto handle = reinterpret_cast<std::uintptr_t>(icmpHandle);
  if (s.open.count(handle) == 0) {
    platform::SetLastError(kInvalidHandleError);
    return 0;
  }
  auto const found = s.waiting.find(handle);
  if (found == s.waiting.end()) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  if (found->second.aborted) {
    EndWaiting(s, handle);
    platform::SetLastError(platform::ERROR_OPERATION_ABORTED);
    return 0;
  }
  if (!IsReady(found->second)) {
    if (timedOut == 0) {
      platform::SetLastError(platform::IP_PENDING);
      return 0;
    }
    EndWaiting(s, handle);
    platform::SetLastError(platform::IP_REQ_TIMED_OUT);
    return 0;
  }
  const Waiting request = std::move(found->second);
  EndWaiting(s, handle);
  lock.unlock();

  if (!request.outcome.reply) {
    platform::SetLastError(request.outcome.error);
    return 0;
  }
  if (replyBuffer == nullptr || replySize < sizeof(platform::ICMP_ECHO_REPLY)) {
    platform::SetLastError(platform::IP_BUF_TOO_SMALL);
    return 0;
  }
  WriteReply(request.outcome, request.hasPayload ? request.payload.data() : nullptr,
             static_cast<std::uint16_t>(request.payload.size()), replyBuffer, replySize);
  return 1;
}

platform::HANDLE OpenProber(int family) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.failCreate || (s.createsAllowed >= 0 && s.counters.created >= s.createsAllowed)) {
    platform::SetLastError(platform::IP_NO_RESOURCES);
    return platform::INVALID_HANDLE_VALUE;
  }
  if (family != AF_INET) {
    // No IPv6 here, as elsewhere in the fake.
    platform::SetLastError(platform::IP_GENERAL_FAILURE);
    return platform::INVALID_HANDLE_VALUE;
  }
  Prober prober;
  prober.timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (prober.timer < 0) {
    platform::SetLastError(platform::IP_NO_RESOURCES);
    return platform::INVALID_HANDLE_VALUE;
  }
  std::uintptr_t const handle = ++s.lastHandle;
  s.probers[handle] = std::move(prober);
  ++s.counters.probers;
  ++s.counters.probersOpen;
  return reinterpret_cast<platform::HANDLE>(handle);
}

int ProberDescriptor(platform::HANDLE icmpProber) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto const found = s.probers.find(reinterpret_cast<std::uintptr_t>(icmpProber));
  if (found == s.probers.end()) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return -1;
  }
  return found->second.timer;
}

int ProberSend(platform::HANDLE icmpProber, const sockaddr* destination, std::uint32_t destinationSize,
               void* requestData, std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
               std::uint32_t flow, std::uint16_t sequence, platform::ICMP_PROBE_SENT* sent) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto const found = s.probers.find(reinterpret_cast<std::uintptr_t>(icmpProber));
  if (found == s.probers.end() || destination == nullptr || destinationSize < sizeof(sockaddr_in) ||
      destination->sa_family != AF_INET || sent == nullptr) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  Prober& prober = found->second;
  sockaddr_in to;
  std::memcpy(&to, destination, sizeof to);
  ++s.counters.sent;
  CountSender(s);
  const platform::IP_OPTION_INFORMATION options =
      requestOptions != nullptr ? *requestOptions : platform::IP_OPTION_INFORMATION{};
  const std::uint8_t ttl = options.Ttl;
  NoteRequest(s, to.sin_addr.s_addr, requestData, requestSize, options, 0, 0);
  s.flows[ttl].push_back(flow);
  s.kept[ttl].push_back(true);  // a prober's requests all carry its identifier
  const Outcome outcome = NextOutcome(s, ttl);
  const std::int64_t now = RealTimeNs();
  // The stranger's answer to this sequence is ready now that it went out.
  bool forgedReady = false;
  for (Planted& planted : prober.planted) {
    if (planted.awaitsItsRequest && planted.sequence == sequence) {
      planted.awaitsItsRequest = false;
      planted.readyAt = Now();
      ++s.counters.inFlight;
      forgedReady = true;
    }
  }
  if (!outcome.reply && (outcome.delayMs == 0 || outcome.error != platform::IP_REQ_TIMED_OUT) && !outcome.hold) {
    if (forgedReady) ArmProber(prober);
    platform::SetLastError(outcome.error);
    return 0;
  }
  sent->SentNs = now;
  if (outcome.reply) {
    Planted planted;
    planted.outcome = outcome;
    planted.sequence = sequence;
    planted.destination = to.sin_addr.s_addr;
    planted.receivedNs = now + static_cast<std::int64_t>(outcome.rtt) * 1000000 +
                         static_cast<std::int64_t>(outcome.rttMicros) * 1000;
    planted.held = outcome.hold && !s.releaseHeld;
    planted.readyAt = Later(Now(), outcome.delayMs);
    ++s.counters.inFlight;
    if (planted.held) ++s.counters.held;
    prober.planted.push_back(planted);
  }
  if (outcome.forgeNextFrom != 0) {
    Planted forged;
    forged.outcome = Outcome{};
    forged.outcome.address = outcome.forgeNextFrom;
    forged.sequence = static_cast<std::uint16_t>(sequence + 1);
    forged.destination = to.sin_addr.s_addr;
    forged.receivedNs = now;
    forged.awaitsItsRequest = true;
    prober.planted.push_back(forged);
  }
  ArmProber(prober);
  return 1;
}

std::uint32_t ProberTake(platform::HANDLE icmpProber, void* replyBuffer, std::uint32_t replySize,
                         platform::ICMP_PROBE_ANSWER* answer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto const found = s.probers.find(reinterpret_cast<std::uintptr_t>(icmpProber));
  if (found == s.probers.end() || answer == nullptr || replyBuffer == nullptr) {
    platform::SetLastError(platform::IP_BAD_REQ);
    return 0;
  }
  if (replySize < sizeof(platform::ICMP_ECHO_REPLY)) {
    platform::SetLastError(platform::IP_BUF_TOO_SMALL);
    return 0;
  }
  Prober& prober = found->second;
  const timespec now = Now();
  auto next = prober.planted.end();
  for (auto it = prober.planted.begin(); it != prober.planted.end(); ++it) {
    if (Takeable(*it) && NotBefore(now, it->readyAt) &&
        (next == prober.planted.end() || !NotBefore(it->readyAt, next->readyAt))) {
      next = it;
    }
  }
  if (next == prober.planted.end()) {
    ArmProber(prober);
    platform::SetLastError(platform::IP_PENDING);
    return 0;
  }
  const Planted taken = *next;
  UncountPlanted(s, taken);
  prober.planted.erase(next);
  ArmProber(prober);
  *answer = platform::ICMP_PROBE_ANSWER{};
  answer->Sequence = taken.sequence;
  answer->ReceivedNs = taken.receivedNs;
  std::memcpy(answer->Destination, &taken.destination, sizeof taken.destination);
  WriteReply(taken.outcome, nullptr, 0, replyBuffer, replySize);
  return 1;
}

}  // namespace entries

}  // namespace fakeicmp

// The entry points this module exports: the blocking request, the cancel, the
// flow settings and the prober, without the split request.
extern "C" {

platform::HANDLE IcmpCreateFile() { return fakeicmp::entries::CreateFile(); }

int IcmpCloseHandle(platform::HANDLE icmpHandle) { return fakeicmp::entries::CloseHandle(icmpHandle); }

int IcmpCancelHandle(platform::HANDLE icmpHandle) { return fakeicmp::entries::CancelHandle(icmpHandle); }

int IcmpSetFlow(platform::HANDLE icmpHandle, std::uint32_t flow) {
  return fakeicmp::entries::SetFlow(icmpHandle, flow);
}

int IcmpKeepFlowIdentifier(platform::HANDLE icmpHandle, int keep) {
  return fakeicmp::entries::KeepFlowIdentifier(icmpHandle, keep);
}

std::uint32_t IcmpSendEcho(platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
                           std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, std::uint32_t replySize, std::uint32_t timeout) {
  return fakeicmp::entries::SendEcho(icmpHandle, destinationAddress, requestData, requestSize, requestOptions,
                                     replyBuffer, replySize, timeout);
}

#include "tests/fakes/FakeProberExports.h"

}  // extern "C"
