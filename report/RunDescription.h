// What a run was asked and when it began: everything a report says that the
// run's summary does not. It comes from the settings the run started with.
#pragma once

#include <chrono>
#include <string>

#include "trace/Settings.h"

namespace report {

struct RunDescription {
  std::string host;      // the host text as typed
  int hops = 30;         // 1..255
  int queries = 10;      // 1..100
  int timeout = 3000;    // 0..9999 ms
  int wait = 250;        // 0..10000 ms
  bool resolve = false;  // the hops' host names looked up
  std::string asZone;    // the IP-to-AS zone asked who runs each hop, or empty
  std::chrono::system_clock::time_point start;
  bool cancelled = false;
  trace::Flows flows = trace::Flows::One;  // each query on a flow of its own with All
  int rounds = 0;        // 0: one-shot; else the rounds asked (trace::kRoundsUntilCancelled: until stopped)
  ProbeKind probe;       // echo requests, or UDP / TCP probes to a port
};

inline RunDescription DescriptionOf(const trace::Settings& settings, std::chrono::system_clock::time_point start,
                                    bool cancelled) {
  return {settings.host,    settings.hops,   settings.queries, settings.timeout, settings.wait,
          settings.resolve, settings.asZone, start,            cancelled,        settings.flows,
          settings.rounds,  settings.probe};
}

}  // namespace report
