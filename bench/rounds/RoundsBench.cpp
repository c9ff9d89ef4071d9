// The statistics of rounds under a long run: 100,000 rounds of 30 hops of
// synthetic answers (some lost, some late, a route that changes now and then)
// fed into RunRounds. Prints the resident memory after the first 1,000 rounds
// and at the end, its growth, the time per update (one request sent and its
// outcome) and the time of one view of the whole run (what a redraw takes).
//
//   halvoro_bench_rounds [--rounds N] [--hops N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trace/rounds/RunRounds.h"

namespace {

long ResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Draw {
  std::uint64_t state = 88172645463325252ull;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  unsigned Percent() { return static_cast<unsigned>(Next() % 100); }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 100'000;
  int hops = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--hops")) hops = std::atoi(argv[i + 1]);
  }
  const int warmUp = std::min(1000, rounds);

  // Two addresses per hop, IPv6 ones for a third of the hops (their text does
  // not fit in a string's own storage).
  std::vector<std::string> first, second;
  for (int h = 1; h <= hops; ++h) {
    if (h % 3 == 0) {
      first.push_back("2001:db8:77:" + std::to_string(h) + "::2");
      second.push_back("2001:db8:78:" + std::to_string(h) + "::2");
    } else {
      first.push_back("10.77." + std::to_string(h) + ".2");
      second.push_back("10.78." + std::to_string(h) + ".2");
    }
  }

  rounds::RunRounds run(hops);
  Draw draw;
  const auto start = rounds::Clock::now();
  long residentAfterWarmUp = 0;
  std::uint64_t updates = 0;
  std::chrono::nanoseconds feeding{0};
  for (int r = 0; r < rounds; ++r) {
    if (r == warmUp) residentAfterWarmUp = ResidentKiB();
    const auto sentAt = start + std::chrono::seconds(r);
    const bool changed = (r / 5000) % 2 == 1;  // the route switches every 5,000 rounds
    const auto begin = std::chrono::steady_clock::now();
    for (int h = 1; h <= hops; ++h) {
      run.Sent(h, static_cast<std::uint64_t>(r), sentAt);
      if (draw.Percent() < 5) {
        run.Lost(h, static_cast<std::uint64_t>(r), sentAt);
      } else {
        const double rtt = h * 0.8 + static_cast<double>(draw.Next() % 1000) / 100.0;
        const std::string& address = changed && h > hops / 2 ? second[h - 1] : first[h - 1];
        run.Answered(h, static_cast<std::uint64_t>(r), sentAt, {rtt, address, h == hops});
      }
      ++updates;
    }
    feeding += std::chrono::steady_clock::now() - begin;
  }
  const long residentAtEnd = ResidentKiB();

  constexpr int kViews = 200;
  const auto viewBegin = std::chrono::steady_clock::now();
  std::size_t samples = 0;
  for (int i = 0; i < kViews; ++i) samples += run.View().hops.back().samples.size();
  const auto viewTime = std::chrono::steady_clock::now() - viewBegin;
  const auto tableBegin = std::chrono::steady_clock::now();
  std::size_t rows = 0;
  for (int i = 0; i < kViews; ++i) rows += run.View(false).hops.size();
  const auto tableTime = std::chrono::steady_clock::now() - tableBegin;

  std::printf("rounds %d x hops %d: %llu updates\n", rounds, hops, static_cast<unsigned long long>(updates));
  std::printf("resident after %d rounds: %ld KiB\n", warmUp, residentAfterWarmUp);
  std::printf("resident at the end:      %ld KiB\n", residentAtEnd);
  std::printf("growth after the first %d rounds: %ld KiB (%.2f MiB)\n", warmUp, residentAtEnd - residentAfterWarmUp,
              static_cast<double>(residentAtEnd - residentAfterWarmUp) / 1024);
  std::printf("per update (sent + outcome): %.1f ns\n",
              static_cast<double>(feeding.count()) / static_cast<double>(updates));
  std::printf("one view of the run: %.1f us (%zu samples in the last hop's)\n",
              static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(viewTime).count()) / kViews / 1000,
              samples / kViews);
  std::printf("one view without samples: %.1f us (%zu hops)\n",
              static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(tableTime).count()) / kViews / 1000,
              rows / kViews);
  std::printf("path changes: %llu (kept %zu)\n", static_cast<unsigned long long>(run.PathChangesTotal()),
              run.PathChanges().size());
  return 0;
}
