// A worker that cannot be created: the allocation of the third worker fails.
// Its own program, because it puts its own allocation functions in place of
// the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "probe/EnhTrace.h"
#include "tests/run/RunFixture.h"

namespace {

// While armed, the next allocation of a worker's size fails, once.
std::atomic<bool> failNextWorker{false};

}  // namespace

// These functions hand out and take back malloc's blocks; the compiler cannot
// tell that every new-expression of the program comes here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (size == sizeof(TEnhTrace) && failNextWorker.exchange(false)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

using namespace runtest;

namespace {

TEST_F(RunTest, WorkerThatCannotBeCreatedEndsTheRunWithTheErrorLine) {
  ScriptRoute(5, 4);
  Session s;
  s.view.hops = 4;
  s.view.onPump[PumpBeforeWorker(3)] = [] {
    // The two workers before it are running.
    ASSERT_TRUE(Eventually([] { return HandlesCreated() == 3; }));
    failNextWorker = true;
  };

  s.run.btnTraceClick();

  EXPECT_FALSE(failNextWorker) << "no worker was allocated after the pump";
  ASSERT_EQ(s.view.lines.size(), 3u);
  EXPECT_EQ(s.view.lines[2], std::string("发生错误 (") + std::bad_alloc().what() + ")");
  EXPECT_EQ(s.view.reads["queries"], 3);
  EXPECT_EQ(HandlesCreated(), 3);
  EXPECT_EQ(fakeicmp::GetCounters().closed, 3);
  EXPECT_TRUE(s.run.LastSummary().Failed);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
  EXPECT_EQ(s.run.TraceEcho, nullptr);
}

}  // namespace
