// A front end for runs in rounds in the core's tests: serves by waiting for a
// wake or its next frame, reads the run's rounds at every turn it takes (as a
// front end does on its own clock) and lets a test look at each read, keeps
// how the run ended.
#pragma once

#include <chrono>
#include <functional>

#include "tests/trace/WaitingHost.h"
#include "trace/Settings.h"
#include "trace/TraceEvents.h"
#include "trace/TraceRun.h"

namespace runtest {

class RoundsHost : public trace::TraceEvents, public WaitingHost {
 public:
  int reads = 0;  // the reads that found the run in rounds
  trace::RunEnd end;

  RoundsHost() { frame = std::chrono::milliseconds(10); }

  // Reads `run`'s rounds from now on, each of them handed to `onRead`.
  void Watch(trace::TraceRun& run, std::function<void(const trace::RoundsProgress&)> onRead = {}) {
    run_ = &run;
    onRead_ = std::move(onRead);
  }
  void Ended(const trace::RunEnd& e) override { end = e; }

 protected:
  void Served() override {
    if (!run_) return;
    const std::optional<trace::RoundsProgress> progress = run_->Rounds();
    if (!progress) return;
    ++reads;
    if (onRead_) onRead_(*progress);
  }

 private:
  trace::TraceRun* run_ = nullptr;
  std::function<void(const trace::RoundsProgress&)> onRead_;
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
