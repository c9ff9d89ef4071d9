// The hop worker when memory runs out on its thread: every way out of the run
// body still ends with Done. This program replaces the allocation functions so
// that allocations can be made to fail on chosen threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/trace/WorkerFixture.h"

namespace {

// 0: nothing fails. > 0: allocations on the thread with this id fail.
// < 0: allocations on every thread except the one with id -value fail.
std::atomic<int> failingThread{0};

bool AllocationFails() {
  const int rule = failingThread.load(std::memory_order_acquire);
  if (rule == 0) return false;
  const int self = static_cast<int>(::gettid());
  return rule > 0 ? self == rule : self != -rule;
}

}  // namespace

// These functions hand out and take back malloc's blocks; the compiler cannot
// tell that every new-expression of the program comes here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (AllocationFails()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

using namespace workertest;

namespace {

class WorkerOutOfMemory : public WorkerTest {
 protected:
  void TearDown() override {
    failingThread = 0;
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
