// The pass-through helper: forwards the three entry points (and the flow
// setting) to the real helper and tallies every answer by the TTL it was asked with.
#include "bench/workers/CountingHelper.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/IcmpApi.h"

namespace benchhelper {

namespace {

// Entry points that LoadRealHelper resolves from a single module. All stay null until a load
// succeeds, and the exported functions test for that before they forward.
struct Real {
  void* module = nullptr;
  platform::IcmpCreateFileProc create = nullptr;
  platform::IcmpCloseHandleProc close = nullptr;
  platform::IcmpSendEchoProc send = nullptr;
  platform::IcmpSetFlowProc setFlow = nullptr;  // null where the real helper has none
};

Real real;  // written once, before any echo client exists
// Read by Check without a lock from whichever thread sends a request, so the route has to be
// complete before the first one.
std::vector<std::uint32_t> expectedRouters;
std::uint32_t expectedDestination = 0;

// Relaxed increments are enough because no other data is published through these counters. A
// request is counted before it is forwarded and its outcome afterwards, so requests can exceed
// answers + lost while calls are in progress.
std::atomic<std::uint64_t> requests{0}, answers{0}, lost{0}, wrong{0};
std::mutex firstWrongMutex;
bool haveFirstWrong = false;
// Guarded by firstWrongMutex. Only the three firstWrong fields are filled here; GetTally adds the
// counts from the atomics.
Tally firstWrong;

// With two routers, TTL 1 and 2 select entries 0 and 1, and TTL 3 or more selects the destination.
// TTL 0, which stands for a request without options, also selects the destination.
std::uint32_t ExpectedAt(std::uint8_t ttl) {
  if (ttl >= 1 && ttl <= expectedRouters.size()) return expectedRouters[ttl - 1];
  return expectedDestination;
}

void Check(std::uint8_t ttl, const void* reply, std::uint32_t replySize) {
  // Copying a whole record out of a shorter buffer would read past its end. Such a reply still
  // counts as an answer but is not checked.
  if (replySize < sizeof(platform::ICMP_ECHO_REPLY)) return;
  platform::ICMP_ECHO_REPLY record;
  // Copied because the caller's untyped buffer need not be aligned for the record.
  std::memcpy(&record, reply, sizeof record);
  const std::uint32_t expected = ExpectedAt(ttl);
  if (record.Address == expected) return;
  wrong.fetch_add(1, std::memory_order_relaxed);
  // Taken only after a mismatch, so right answers do not contend for it.
  std::lock_guard lock(firstWrongMutex);
  if (!haveFirstWrong) {
    haveFirstWrong = true;
    firstWrong.firstWrongTtl = ttl;
    firstWrong.firstWrongFrom = record.Address;
    firstWrong.firstWrongExpected = expected;
  }
}

}  // namespace

std::string LoadRealHelper(const std::string& fileName) {
  // RTLD_LOCAL keeps the real helper's identically named functions out of global symbol lookup;
  // RTLD_NOW reports unresolved functions here instead of at the first request.
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    return why != nullptr ? why : "cannot load " + fileName;
  }
  // Filled locally, so a module that lacks a required entry point leaves the current helper in
  // place.
  Real loaded;
  loaded.module = module;
  loaded.create = reinterpret_cast<platform::IcmpCreateFileProc>(dlsym(module, "IcmpCreateFile"));
  loaded.close = reinterpret_cast<platform::IcmpCloseHandleProc>(dlsym(module, "IcmpCloseHandle"));
  loaded.send = reinterpret_cast<platform::IcmpSendEchoProc>(dlsym(module, "IcmpSendEcho"));
  loaded.setFlow = reinterpret_cast<platform::IcmpSetFlowProc>(dlsym(module, "IcmpSetFlow"));
  if (loaded.create == nullptr || loaded.close == nullptr || loaded.send == nullptr) {
    dlclose(module);
    return fileName + " lacks an entry point";
  }
  real = loaded;
  return {};
}

void ExpectRoute(std::vector<std::uint32_t> routers, std::uint32_t destination) {
  expectedRouters = std::move(routers);
  expectedDestination = destination;
}

// The details and the counts are read one after another, so they form one consistent picture only
// when no request is running.
Tally GetTally() {
  Tally tally;
  {
    std::lock_guard lock(firstWrongMutex);
    tally = firstWrong;
  }
  tally.requests = requests.load();
  tally.answers = answers.load();
  tally.lost = lost.load();
  tally.wrong = wrong.load();
  return tally;
}

void ResetTally() {
  requests = 0;
  answers = 0;
  lost = 0;
  wrong = 0;
  std::lock_guard lock(firstWrongMutex);
  haveFirstWrong = false;
  firstWrong = Tally{};
}

std::string ModulePath() { return HALVORO_BENCH_HELPER_PATH; }

}  // namespace benchhelper

extern "C" {

// C linkage and default visibility let a loader find this function by the same plain name that
// LoadRealHelper looks up.
__attribute__((visibility("default"))) platform::HANDLE IcmpCreateFile() {
  if (benchhelper::real.create == nullptr) return platform::INVALID_HANDLE_VALUE;
  return benchhelper::real.create();
}

__attribute__((visibility("default"))) int IcmpCloseHandle(platform::HANDLE icmpHandle) {
  if (benchhelper::real.close == nullptr) return 0;
  return benchhelper::real.close(icmpHandle);
}

__attribute__((visibility("default"))) int IcmpSetFlow(platform::HANDLE icmpHandle, std::uint32_t flow) {
  if (benchhelper::real.setFlow == nullptr) return 0;
  return benchhelper::real.setFlow(icmpHandle, flow);
}

__attribute__((visibility("default"))) std::uint32_t IcmpSendEcho(
    platform::HANDLE icmpHandle, std::uint32_t destinationAddress, void* requestData,
    std::uint16_t requestSize, platform::IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
    std::uint32_t replySize, std::uint32_t timeout) {
  using namespace benchhelper;
  if (real.send == nullptr) return 0;  // the benchmark loads the real helper first
  requests.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t count = real.send(icmpHandle, destinationAddress, requestData, requestSize,
                                        requestOptions, replyBuffer, replySize, timeout);
  if (count == 0) {
    lost.fetch_add(1, std::memory_order_relaxed);
  } else {
    answers.fetch_add(1, std::memory_order_relaxed);
    Check(requestOptions != nullptr ? requestOptions->Ttl : 0, replyBuffer, replySize);
  }
  return count;
}

}  // extern "C"
