// What the hop worker's tests share: the scripted ICMP helper as the echo
// client's module, a table name service in place of the system's, the
// shared outcome builders and a wait for Done.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "probe/EnhIcmp.h"
#include "probe/EnhTrace.h"
#include "tests/WaitLimit.h"
#include "tests/fakes/FakeIcmp.h"
#include "tests/fakes/FakeNames.h"

namespace workertest {

// Every address lies in the loopback range: nothing here is sent anywhere, and
// even a misrouted request would stay on the machine.
inline const std::string kTarget = "127.0.0.9";
inline const std::string kTargetName = "target.lab";
inline const std::string kHopA = "127.0.1.1";
inline const std::string kHopAName = "hop-a.lab";
inline const std::string kHopB = "127.0.1.2";
inline const std::string kHopBName = "hop-b.lab";
inline const std::string kHopNoName = "127.0.1.3";
inline const std::string kUnknownName = "nowhere.lab";
inline const std::string kFailingName = "flaky.lab";

using fakeicmp::Failure;
using fakeicmp::Held;
using fakeicmp::Reply;

// The settings a worker is created with; the defaults fit most tests.
struct WorkerArgs {
  std::string target = kTarget;
  bool resolveNames = true;
  std::uint16_t packetSize = 32;
  std::int32_t responseTimeout = 1000;
  std::uint8_t ttl = 5;
  std::int32_t waitPeriod = 0;
  std::int32_t queries = 1;
  TEnhTrace::DoneNotifier onDone = {};
};

inline std::unique_ptr<TEnhTrace> StartWorker(WorkerArgs args) {
  return std::make_unique<TEnhTrace>(args.target, args.resolveNames, args.packetSize,
                                     args.responseTimeout, args.ttl, args.waitPeriod, args.queries,
                                     std::move(args.onDone));
}

// Polls Done as the trace run does; a worker that never finishes fails the
// test after the wait's bound.
inline void WaitForDone(const TEnhTrace& worker) {
  ASSERT_TRUE(testwait::Eventually([&worker] { return worker.IsDone(); })) << "the worker never finished";
}

template <typename Condition>
void WaitUntil(Condition condition) {
  ASSERT_TRUE(testwait::Eventually(condition)) << "the state waited for never came";
}

class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TEnhICMP::SetModuleFileName(fakeicmp::FakeModulePath()); }

  void SetUp() override {
    fakeicmp::Reset();
    names_.AddReverse(kTarget, kTargetName);
    names_.AddReverse(kHopA, kHopAName);
    names_.AddReverse(kHopB, kHopBName);
    names_.FailName(kFailingName, platform::WSATRY_AGAIN);
    scope_ = std::make_unique<fakenames::ScopedNameService>(names_);
  }

  void TearDown() override {
    fakeicmp::ReleaseHeld();
    scope_.reset();
  }

  fakenames::TableNameService names_;
  std::unique_ptr<fakenames::ScopedNameService> scope_;
};

}  // namespace workertest
