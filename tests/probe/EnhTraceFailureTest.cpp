// The hop worker when memory runs out on its thread: every way out of the run
// body still ends with Done. Allocations can be made to fail on chosen threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "tests/fakes/FailingAllocator.h"
#include "tests/probe/WorkerFixture.h"

namespace {

// 0: nothing fails. > 0: allocations on the thread with this id fail.
// < 0: allocations on every thread except the one with id -value fail.
std::atomic<int> failingThread{0};

bool AllocationFails(std::size_t) {
  const int rule = failingThread.load(std::memory_order_acquire);
  if (rule == 0) return false;
  const int self = static_cast<int>(::gettid());
  return rule > 0 ? self == rule : self != -rule;
}

using namespace workertest;

class WorkerOutOfMemory : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    failalloc::SetRule(AllocationFails);
  }
  void TearDown() override {
    failingThread = 0;
    failalloc::SetRule(nullptr);
    WorkerTest::TearDown();
  }
};

// The echo client cannot even be allocated: that is a failed creation like any
// other, -1 with the exception's message.
TEST_F(WorkerOutOfMemory, EchoClientThatCannotBeAllocated) {
  failingThread = -static_cast<int>(::gettid());
  auto worker = StartWorker({});
  WaitForDone(*worker);
  failingThread = 0;

  EXPECT_EQ(worker->LastError, -1);
  EXPECT_EQ(worker->ErrorText, std::bad_alloc().what());
  EXPECT_EQ(worker->Echo, nullptr);
  EXPECT_EQ(worker->Sent, 0);
  EXPECT_EQ(fakeicmp::GetCounters().sent, 0);
}

// Memory runs out in the middle of the requests, after Echo exists: the run ends
// with Done, a general failure (11050) and the exception's message; what was
// counted before stays.
TEST_F(WorkerOutOfMemory, FailureAfterTheEchoClientExistsStillEndsWithDone) {
  fakeicmp::SetScript(5, {Held(Reply(kHopA, 6))});
  WorkerArgs args;
  args.queries = 3;
  auto worker = StartWorker(args);
  WaitUntil([] { return fakeicmp::GetCounters().held == 1; });
  failingThread = worker->ThreadId();
  fakeicmp::ReleaseHeld();
  WaitForDone(*worker);
  failingThread = 0;

  EXPECT_EQ(worker->LastError, 11050);
  EXPECT_EQ(worker->ErrorText, std::bad_alloc().what());
  EXPECT_EQ(worker->Sent, 1);
  EXPECT_EQ(worker->Received, 1);
  EXPECT_EQ(worker->HopIP, kHopA);
  EXPECT_EQ(worker->HopName, "");
  EXPECT_EQ(fakeicmp::GetCounters().sent, 1);  // the second request was never sent
}

}  // namespace
