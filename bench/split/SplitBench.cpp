// HOPS echo clients send one request each a round, ROUNDS rounds of PERIOD
// ms, to 127.0.0.1 of the namespace the program runs in (run.sh makes one),
// on one flow keeping their identifiers, as a run in rounds does: either
// each on a thread of its own, blocking in Ping ("threads"), or all served by
// one thread through StartPing, poll and TakePing ("split"). Prints the CPU
// time the process took per second of the run, as a share of one core, and
// the answers received.
//
//   halvoro_bench_split threads|split HOPS ROUNDS PERIOD_MS
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/EnhIcmp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kTimeoutMs = 1000;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto const seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::unique_ptr<TEnhICMP> Client(int ttl) {
  auto echo = std::make_unique<TEnhICMP>();
  echo->SetAddress("127.0.0.1");
  echo->Resolve();
  echo->TTL = static_cast<std::uint8_t>(ttl);
  echo->Timeout = kTimeoutMs;
  echo->Flow = 0x5eed1234u;
  echo->KeepFlowIdentifier = true;
  return echo;
}

long RunThreads(std::vector<std::unique_ptr<TEnhICMP>>& clients, int rounds, std::chrono::milliseconds period,
                Clock::time_point start) {
  std::atomic<long> answers{0};
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, echo = client.get()] {
      for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_until(start + round * period);
        if (echo->Ping() != 0) ++answers;
      }
    });
  }
  for (auto& t : threads) t.join();
  return answers;
}

long RunSplit(std::vector<std::unique_ptr<TEnhICMP>>& clients, int rounds, std::chrono::milliseconds period,
              Clock::time_point start) {
  long answers = 0;
  std::vector<pollfd> waits;
  std::vector<TEnhICMP*> waiting;
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_until(start + round * period);
    Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    waiting.clear();
    for (auto& echo : clients) {
      if (echo->StartPing()) waiting.push_back(echo.get());
    }
    while (!waiting.empty()) {
      waits.clear();
      for (TEnhICMP* echo : waiting) waits.push_back({echo->PingDescriptor(), POLLIN, 0});
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      int const ready = poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(0, left + 1)));
      bool const timedOut = ready == 0 || Clock::now() >= deadline;
      std::size_t kept = 0;
      for (std::size_t k = 0; k < waiting.size(); ++k) {
        TEnhICMP::PingEnd end = TEnhICMP::PingEnd::Waiting;
        if (waits[k].revents != 0 || timedOut) end = waiting[k]->TakePing(timedOut);
        if (end == TEnhICMP::PingEnd::Answered) ++answers;
        if (end == TEnhICMP::PingEnd::Waiting) waiting[kept++] = waiting[k];
      }
      waiting.resize(kept);
    }
  }
  return answers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "threads") != 0 && std::strcmp(argv[1], "split") != 0)) {
    std::fprintf(stderr, "usage: %s threads|split HOPS ROUNDS PERIOD_MS\n", argv[0]);
    return 2;
  }
  bool const split = std::strcmp(argv[1], "split") == 0;
  int const hops = std::atoi(argv[2]);
  int const rounds = std::atoi(argv[3]);
  std::chrono::milliseconds const period(std::atoi(argv[4]));
  if (hops < 1 || hops > 255 || rounds < 1 || period.count() < 1) return 2;
  std::vector<std::unique_ptr<TEnhICMP>> clients;
  try {
    for (int ttl = 1; ttl <= hops; ++ttl) clients.push_back(Client(ttl));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "echo client: %s\n", e.what());
    return 1;
  }
  if (split && !clients.front()->CanSplitPing()) {
    std::fprintf(stderr, "the helper cannot split a ping\n");
    return 1;
  }
  // Everything set up; from here on only the rounds count.
  double const cpuBefore = CpuSeconds();
  Clock::time_point const start = Clock::now() + std::chrono::milliseconds(50);
  long const answers = split ? RunSplit(clients, rounds, period, start) : RunThreads(clients, rounds, period, start);
  double const wall = std::chrono::duration<double>(Clock::now() - start).count();
  double const cpu = CpuSeconds() - cpuBefore;
  std::printf("%-7s hops %d rounds %d period %lld ms: cpu %.3f s over %.2f s = %.1f %% of a core, answers %ld of %ld\n",
              argv[1], hops, rounds, static_cast<long long>(period.count()), cpu, wall, 100 * cpu / wall, answers,
              static_cast<long>(hops) * rounds);
  return 0;
}
