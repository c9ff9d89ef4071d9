// A worker that cannot be created: the allocation of the third worker fails.
// Its own program, because it puts allocation functions that can fail in place
// of the library's.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "probe/EnhTrace.h"
#include "tests/fakes/FailingAllocator.h"
#include "tests/trace/RunFixture.h"

namespace {

// While armed, the next allocation of a worker's size fails, once.
std::atomic<bool> failNextWorker{false};

bool FailsWhenArmedForAWorker(std::size_t size) {
  return size == sizeof(TEnhTrace) && failNextWorker.exchange(false);
}

}  // namespace

using namespace runtest;

namespace {

TEST_F(RunTest, WorkerThatCannotBeCreatedEndsTheRunWithTheErrorLine) {
  failalloc::SetRule(FailsWhenArmedForAWorker);
  ScriptRoute(5, 4);
  Session s;
  s.view.hops = 4;
  s.view.onPump[PumpBeforeWorker(3)] = [] {
    // The two workers before it are running.
    ASSERT_TRUE(Eventually([] { return HandlesCreated() == 3; }));
    failNextWorker = true;
  };

  s.run.btnTraceClick();
  failalloc::SetRule(nullptr);

  EXPECT_FALSE(failNextWorker) << "no worker was allocated after the pump";
  ASSERT_EQ(s.view.lines.size(), 3u);
  EXPECT_EQ(s.view.lines[2], std::string("发生错误 (") + std::bad_alloc().what() + ")");
  EXPECT_EQ(s.view.reads["queries"], 1);  // once, when the run started
  EXPECT_EQ(HandlesCreated(), 3);
  EXPECT_EQ(fakeicmp::GetCounters().closed, 3);
  EXPECT_TRUE(s.run.LastSummary().Failed);
  EXPECT_EQ(s.view.caption, TTraceRun::CaptionTrace);
  EXPECT_EQ(s.run.TraceEcho(), nullptr);
}

}  // namespace
