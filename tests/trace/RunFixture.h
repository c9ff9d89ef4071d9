// What the trace run's tests share: the scripted ICMP helper as every echo
// client's module, a table name service in place of the system's (so no name
// query leaves the machine), routes in short form, and a fake front end with
// a run on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/EnhIcmp.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"
#include "tests/WaitLimit.h"
#include "tests/trace/FakeTraceView.h"
#include "trace/DestinationLookUp.h"
#include "ui/TraceButton.h"

namespace runtest {

// Every address lies in the loopback range: even a misrouted request would
// stay on the machine.
inline const std::string kDestination = "127.0.0.9";
inline const std::string kDestinationName = "target.lab";
inline const std::string kClosingLine = "追踪已完成。";

// The router that answers for a TTL: 127.0.1.<ttl>.
inline std::string RouterAt(int ttl) { return "127.0.1." + std::to_string(ttl); }

inline fakeicmp::Outcome Reply(const std::string& from, std::uint32_t rtt = 1) {
  return fakeicmp::Reply(from, rtt);
}

inline fakeicmp::Outcome Silence(std::uint32_t error = 11010) { return fakeicmp::Failure(error); }

// Routers answer below `destinationHop`; from that TTL up to `lastTtl` the
// destination answers, as it does on a real route.
inline void ScriptRoute(int destinationHop, int lastTtl) {
  for (int ttl = 1; ttl <= lastTtl; ++ttl) {
    const auto hop = static_cast<std::uint8_t>(ttl);
    if (ttl < destinationHop) fakeicmp::SetScript(hop, {Reply(RouterAt(ttl), 10u * static_cast<std::uint32_t>(ttl))});
    else fakeicmp::SetScript(hop, {Reply(kDestination, 5)});
  }
}

using testwait::Eventually;

// Handles the scripted helper has opened: one per echo client, that is the
// run's own and one for every worker that got as far as creating its own.
inline int HandlesCreated() { return fakeicmp::GetCounters().created; }

// Where a run serves the window, numbered as the fake view counts its pumps:
// at the start, before each worker is created, and before and after each
// hop's wait. The tests act at these points (a click, a changed input).
inline int PumpBeforeWorker(int hop) { return 1 + hop; }
inline int PumpBeforeWait(int hops, int hop) { return hops + 2 * hop; }
inline int PumpAfterWait(int hops, int hop) { return hops + 2 * hop + 1; }

// A front end and a run on it.
struct Session {
  FakeTraceView view;
  TTraceRun run{view};

  // Before the first hop is awaited, waits until the run's echo client and
  // all `hops` workers have opened their handles, so that the counters show
  // every worker the run created.
  void AwaitAllWorkersAtFirstWait(int hops) {
    view.onPump[PumpBeforeWait(hops, 1)] = [hops] {
      ASSERT_TRUE(Eventually([hops] { return HandlesCreated() == hops + 1; }))
          << "handles: " << HandlesCreated();
    };
  }
};

class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath()); }

  void SetUp() override {
    fakeicmp::Reset();
    names_.AddForward(kDestinationName, kDestinationName, kDestination);
    names_.AddReverse(kDestination, kDestinationName);
    scope_ = std::make_unique<fakenames::ScopedNameService>(names_);
  }

  void TearDown() override {
    fakeicmp::ReleaseHeld();
    ExpectAllReleased();
    // A look-up the run gave up may still be asking the table.
    EXPECT_TRUE(Eventually([] { return trace::DestinationLookUp::StillRunning() == 0; }));
    scope_.reset();
  }

  // Whatever the run did, once it has returned it has released every echo
  // client it made: its own and every worker's.
  static void ExpectAllReleased() {
    const fakeicmp::Counters counters = fakeicmp::GetCounters();
    EXPECT_EQ(counters.closed, counters.created);
    EXPECT_EQ(counters.inFlight, 0);
  }

  // Starts over between the cases of a table.
  static void ResetHelper() {
    fakeicmp::ReleaseHeld();
    ExpectAllReleased();
    fakeicmp::Reset();
  }

  fakenames::TableNameService names_;
  std::unique_ptr<fakenames::ScopedNameService> scope_;
};

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline std::vector<std::string> Labels(const std::vector<FakeTraceView::Point>& points) {
  std::vector<std::string> labels;
  for (const auto& point : points) labels.push_back(point.label);
  return labels;
}

inline std::vector<std::string> HopLabels(int count) {
  std::vector<std::string> labels;
  for (int hop = 1; hop <= count; ++hop) labels.push_back(std::to_string(hop));
  return labels;
}

}  // namespace runtest
