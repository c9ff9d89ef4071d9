// What the window's benchmarks run in: the scripted ICMP helper as the echo
// client's module, a name table that knows the hosts of their routes, the
// routes themselves, and the GUI thread's CPU clock.
#pragma once

#include <ctime>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "ui/Trace.h"

namespace guibench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Routes through the scripted helper: the route of N hops goes to the host
// "<prefix>N.test", hop k's router is <net>.(k / 256).(k % 256), and the
// destination answers at hop N.
class ScriptedRoutes {
 public:
  // Known to the name table while this lives, for each hop count given.
  ScriptedRoutes(std::string prefix, std::string net, std::initializer_list<int> hopCounts)
      : prefix_(std::move(prefix)), net_(std::move(net)) {
    for (int hops : hopCounts) names_.AddForward(HostOf(hops), HostOf(hops), RouterOf(hops));
    // The scripted helper that splits its requests, as the real one does: in
    // rounds one thread then serves every hop, as it would in the program.
    TEnhICMP::SetModuleFileName(fakeicmp::SplitModulePath());
  }

  std::string HostOf(int hops) const { return prefix_ + std::to_string(hops) + ".test"; }
  std::string RouterOf(int hop) const { return net_ + "." + std::to_string(hop / 256) + "." + std::to_string(hop % 256); }

  // Every request to hop k answered after delayMs(k) ms, saying it took
  // rttMs(k) (0 without it).
  void Script(int hops, const std::function<std::uint32_t(int hop)>& delayMs,
              const std::function<std::uint32_t(int hop)>& rttMs = {}) const {
    for (int hop = 1; hop <= hops; ++hop) {
      fakeicmp::Outcome o;
      o.address = fakenames::AddressOf(RouterOf(hop));
      if (rttMs) o.rtt = rttMs(hop);
      o.status = hop == hops ? platform::IP_SUCCESS : platform::IP_TTL_EXPIRED_TRANSIT;
      o.delayMs = delayMs(hop);
      fakeicmp::SetScript(static_cast<std::uint8_t>(hop), {o});
    }
  }

 private:
  std::string prefix_, net_;
  fakenames::TableNameService names_;
  fakenames::ScopedNameService scoped_{names_};
};

// The window on screen, its requests given up to 5 s for a loaded machine.
inline void ShowForBench(TfrmTrace& window) {
  window.show();
  window.edtResponseTimeout->setValue(5000);
}

}  // namespace guibench
