// A front end for runs in rounds in the core's tests: serves by waiting for a
// wake, lets a test look at every update, keeps how the run ended.
#pragma once

#include <functional>

#include "tests/trace/WaitingHost.h"
#include "trace/Settings.h"
#include "trace/TraceEvents.h"

namespace runtest {

class RoundsHost : public trace::TraceEvents, public WaitingHost {
 public:
  std::function<void(const trace::RoundsProgress&)> onUpdate;
  int updates = 0;
  trace::RunEnd end;

  void RoundsUpdated(const trace::RoundsProgress& progress) override {
    ++updates;
    if (onUpdate) onUpdate(progress);
  }
  void Ended(const trace::RunEnd& e) override { end = e; }
};

// `rounds` rounds of `hops` hops to the test's destination, no pause.
inline trace::Settings RoundsOf(const std::string& host, int hops, int rounds) {
  trace::Settings settings;
  settings.host = host;
  settings.hops = hops;
  settings.timeout = 1000;
  settings.wait = 0;
  settings.rounds = rounds;
  return settings;
}

}  // namespace runtest
