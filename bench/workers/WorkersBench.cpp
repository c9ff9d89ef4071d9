// Many hop workers at once against the lab, all on one flow as the workers of
// a trace are: the wall time of the whole run against the ideal (queries x one
// round trip) and the probes per second, the peak memory, and every answer
// checked against the node that ought to give it at its TTL.
//
//   halvoro_bench_workers [--hops N] [--queries N] [--wait MS] [--timeout MS] [--no-names]
//
// Runs inside the lab's client namespace (bench/workers/run.sh does that): the
// route comes from the lab's facts in the environment (LAB_ROUTERS,
// LAB_ROUTER_<k>, LAB_DEST). --no-names puts a name service that knows nothing
// in place of the lab's, so that the run measures the probing alone.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/workers/CountingHelper.h"
#include "platform/WinSock.h"
#include "probe/EnhIcmp.h"
#include "probe/EnhTrace.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int hops = 255;
  int queries = 100;
  int wait = 0;
  int timeout = 3000;
  bool names = true;
};

std::optional<int> Number(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-names") {
      options.names = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::optional<int> value;
    if (arg == "--hops") {
      value = Number(argv[++i], 1, 255);
      if (value) options.hops = *value;
    } else if (arg == "--queries") {
      value = Number(argv[++i], 1, 65535);
      if (value) options.queries = *value;
    } else if (arg == "--wait") {
      value = Number(argv[++i], 0, 10000);
      if (value) options.wait = *value;
    } else if (arg == "--timeout") {
      value = Number(argv[++i], 0, 9999);
      if (value) options.timeout = *value;
    } else {
      return false;
    }
    if (!value) return false;
  }
  return true;
}

struct Route {
  std::vector<std::string> routers;  // [k - 1] answers TTL k
  std::string destination;

  const std::string& AnswererAt(int ttl) const {
    return ttl <= static_cast<int>(routers.size()) ? routers[ttl - 1] : destination;
  }
};

std::optional<Route> RouteFromLab(std::string& why) {
  const char* count = std::getenv("LAB_ROUTERS");
  const char* dest = std::getenv("LAB_DEST");
  if (count == nullptr || dest == nullptr) {
    why = "no lab facts in the environment (LAB_ROUTERS, LAB_DEST): run through bench/workers/run.sh";
    return std::nullopt;
  }
  const std::optional<int> routers = Number(count, 1, 255);
  if (!routers) {
    why = "LAB_ROUTERS is not a router count";
    return std::nullopt;
  }
  Route route;
  route.destination = dest;
  for (int k = 1; k <= *routers; ++k) {
    const std::string key = "LAB_ROUTER_" + std::to_string(k);
    const char* address = std::getenv(key.c_str());
    if (address == nullptr) {
      why = key + " is missing";
      return std::nullopt;
    }
    route.routers.emplace_back(address);
  }
  return route;
}

std::uint32_t AddressOf(const std::string& dotted) { return platform::inet_addr(dotted.c_str()); }

std::string Dotted(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  return platform::inet_ntoa(a);
}

// A name service that knows no name and no address.
class NoNames final : public platform::NameService {
 public:
  int Forward(const std::string&, std::string&, std::uint32_t&) override { return platform::WSAHOST_NOT_FOUND; }
  bool Reverse(std::uint32_t, std::string&) override { return false; }
};

// Counts the workers down to the last Done and notes when that came.
class Finish {
 public:
  explicit Finish(int workers) : remaining_(workers) {}
  void OneDone() {
    std::lock_guard lock(mutex_);
    if (--remaining_ == 0) {
      at_ = Clock::now();
      cv_.notify_all();
    }
  }
  Clock::time_point Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return remaining_ == 0; });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int remaining_;
  Clock::time_point at_;
};

struct RunResult {
  double wallMs = 0;
  std::vector<std::unique_ptr<TEnhTrace>> workers;  // [ttl - 1]
};

// Starts one worker per TTL in `ttls` at once and waits for all of them.
// All of them on one flow, as the workers of a trace are.
RunResult RunWorkers(const std::string& target, const std::vector<int>& ttls, const Options& options) {
  RunResult result;
  const HopFlow flow{HopFlow::Draw()};
  Finish finish(static_cast<int>(ttls.size()));
  const Clock::time_point start = Clock::now();
  for (int ttl : ttls) {
    result.workers.push_back(std::make_unique<TEnhTrace>(
        target, false, std::uint16_t{32}, options.timeout, static_cast<std::uint8_t>(ttl), options.wait,
        options.queries, [&finish] { finish.OneDone(); }, TEnhTrace::AnswerNotifier{}, flow));
  }
  const Clock::time_point end = finish.Wait();
  result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  return result;
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--hops 1-255] [--queries N] [--wait MS] [--timeout MS] [--no-names]\n", argv[0]);
    return 2;
  }
  std::string why;
  const std::optional<Route> route = RouteFromLab(why);
  if (!route) {
    std::fprintf(stderr, "halvoro_bench_workers: %s\n", why.c_str());
    return 2;
  }
  why = benchhelper::LoadRealHelper(TEnhICMP::DefaultModuleFileName());
  if (!why.empty()) {
    std::fprintf(stderr, "halvoro_bench_workers: %s\n", why.c_str());
    return 2;
  }
  std::vector<std::uint32_t> routers;
  for (const std::string& router : route->routers) routers.push_back(AddressOf(router));
  benchhelper::ExpectRoute(routers, AddressOf(route->destination));
  TEnhICMP::SetModuleFileName(benchhelper::ModulePath());

  NoNames noNames;
  if (!options.names) platform::SetNameService(&noNames);

  // One round trip: a lone worker to the destination (the farthest node, so
  // the longest round trip of the route), with the same queries and pause.
  const RunResult alone = RunWorkers(route->destination, {options.hops}, options);
  const TEnhTrace& lone = *alone.workers.front();
  if (lone.Received == 0) {
    std::fprintf(stderr, "halvoro_bench_workers: the destination %s does not answer (%s)\n",
                 route->destination.c_str(), lone.ErrorText.c_str());
    return 1;
  }
  const double roundTripMs = alone.wallMs / options.queries;

  benchhelper::ResetTally();
  std::vector<int> ttls;
  for (int ttl = 1; ttl <= options.hops; ++ttl) ttls.push_back(ttl);
  const RunResult run = RunWorkers(route->destination, ttls, options);
  const benchhelper::Tally tally = benchhelper::GetTally();

  int notTheirOwn = 0;
  int incomplete = 0;
  std::uint32_t slowestAvg = 0;
  for (int ttl = 1; ttl <= options.hops; ++ttl) {
    const TEnhTrace& worker = *run.workers[ttl - 1];
    if (worker.Received != options.queries) ++incomplete;
    if (worker.Received != 0 && worker.HopIP != route->AnswererAt(ttl)) {
      if (notTheirOwn < 5) {
        std::printf("  hop %d reported %s, its node is %s\n", ttl, worker.HopIP.c_str(),
                    route->AnswererAt(ttl).c_str());
      }
      ++notTheirOwn;
    }
    if (worker.AvgTime > slowestAvg) slowestAvg = worker.AvgTime;
  }
  const double idealMs = options.queries * roundTripMs;

  std::printf("workers %d x %d queries, pause %d ms, timeout %d ms; route of %zu routers to %s; names %s\n",
              options.hops, options.queries, options.wait, options.timeout, route->routers.size(),
              route->destination.c_str(), options.names ? "from the lab" : "none");
  std::printf("round trip (one worker alone to the destination): %.3f ms per query\n", roundTripMs);
  std::printf("wall time: %.1f ms   ideal (%d x %.3f ms): %.1f ms   ratio %.2f\n", run.wallMs, options.queries,
              roundTripMs, idealMs, idealMs > 0 ? run.wallMs / idealMs : 0.0);
  std::printf("probes per second: %.0f\n", run.wallMs > 0 ? 1000.0 * options.hops * options.queries / run.wallMs : 0.0);
  std::printf("largest average round trip of a hop: %u ms\n", slowestAvg);
  std::printf("peak RSS: %.1f MiB\n", PeakRssMiB());
  std::printf("requests %llu, answers %llu, lost %llu; hops with fewer answers than queries: %d\n",
              static_cast<unsigned long long>(tally.requests), static_cast<unsigned long long>(tally.answers),
              static_cast<unsigned long long>(tally.lost), incomplete);
  std::printf("answers at the wrong worker: %llu\n", static_cast<unsigned long long>(tally.wrong));
  if (tally.wrong != 0) {
    std::printf("  first: TTL %u answered by %s, expected %s\n", tally.firstWrongTtl,
                Dotted(tally.firstWrongFrom).c_str(), Dotted(tally.firstWrongExpected).c_str());
  }
  std::printf("hops whose last answer came from another node: %d\n", notTheirOwn);

  if (!options.names) platform::SetNameService(nullptr);
  return tally.wrong == 0 && notTheirOwn == 0 ? 0 : 1;
}
