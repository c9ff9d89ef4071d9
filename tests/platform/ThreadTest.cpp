// The thread object: suspended start, release, terminate request, the wait on
// destruction and the priority step.
#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "tests/platform/ThreadProbe.h"

namespace {

// A run body that counts its runs and then waits for the terminate request.
class WaitingThread : public platform::TThread {
 public:
  // Ends the thread while this object is still whole. The base destructor runs only after the
  // members that Execute uses are gone.
  ~WaitingThread() override { TerminateAndWait(); }
  // Also tells a test that the body has been entered, which the tests wait for before they ask it
  // to end.
  std::atomic<int> runs{0};
  std::atomic<bool> sawTerminate{false};

 protected:
  void Execute() override {
    runs.fetch_add(1);
    while (!Terminated()) std::this_thread::yield();
    // Reached only after Terminated() has turned true.
    sawTerminate.store(true);
  }
};

// A run body that ends by itself, counting its runs and the thread it ran on.
class ShortThread : public platform::TThread {
 public:
  // The counter belongs to the test, so it can still be read after the thread object is destroyed.
  explicit ShortThread(std::atomic<int>& runs) : runs_(runs) {}
  ~ShortThread() override { TerminateAndWait(); }
  std::atomic<int> ranOn{0};

 protected:
  void Execute() override {
    // The kernel's thread id, comparable with ThreadId() and with the names under /proc/self/task.
    ranOn.store(static_cast<int>(::gettid()));
    runs_.fetch_add(1);
  }

 private:
  std::atomic<int>& runs_;
};

// The inner block destroys the object while its thread is still suspended. The destructor must end
// that thread without letting it enter Execute, or the test would hang or count a run.
TEST(Thread, DestroyedWithoutResumeNeverRunsItsBody) {
  std::atomic<int> runs{0};
  {
    ShortThread thread(runs);
    EXPECT_GT(thread.ThreadId(), 0);  // the thread exists while suspended
    EXPECT_FALSE(thread.Finished());
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(Thread, AbandonedThreadEndsWithoutRunning) {
  std::atomic<int> runs{0};
  ShortThread thread(runs);
  // Called on a thread that was never resumed; the destructor calls it a second time.
  thread.TerminateAndWait();
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(runs.load(), 0);
}

TEST(Thread, ResumeRunsTheBodyOnceOnItsOwnThread) {
  std::atomic<int> runs{0};
  ShortThread thread(runs);
  thread.Resume();
  thread.Resume();  // a second release changes nothing
  while (!thread.Finished()) std::this_thread::yield();
  thread.TerminateAndWait();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(thread.ranOn.load(), thread.ThreadId());
  EXPECT_NE(thread.ranOn.load(), static_cast<int>(::gettid()));
}

TEST(Thread, TerminateRequestReachesTheRunBody) {
  WaitingThread thread;
  thread.Resume();
  while (thread.runs.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(thread.Finished());
  // Only asks the body to end and does not wait, hence the loop that follows.
  thread.Terminate();
  while (!thread.Finished()) std::this_thread::yield();
  EXPECT_TRUE(thread.sawTerminate.load());
}

TEST(Thread, TerminateAndWaitReturnsAfterTheBodyEnded) {
  WaitingThread thread;
  thread.Resume();
  while (thread.runs.load() == 0) std::this_thread::yield();
  thread.TerminateAndWait();
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.sawTerminate.load());
  thread.TerminateAndWait();  // idempotent
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, SeveralWaitersAtOnceAllReturnAfterTheEnd) {
  WaitingThread thread;
  thread.Resume();
  while (thread.runs.load() == 0) std::this_thread::yield();
  std::vector<std::thread> waiters;
  std::atomic<int> sawFinished{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // Each waiter looks at Finished() right after its own return, so one that came back too
      // early leaves the count below 4.
      thread.TerminateAndWait();
      if (thread.Finished()) sawFinished.fetch_add(1);
    });
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(sawFinished.load(), 4);
}

TEST(Thread, BelowNormalMeansOneNiceStepAboveTheProcess) {
  WaitingThread thread;
  // Works on the suspended thread, which is never resumed here; the destructor ends it.
  thread.SetPriorityBelowNormal();
  // The process id is also the thread id of the main thread, whose nice value stands for the
  // process.
  const int processNice = testprobe::NiceOfThread(static_cast<int>(::getpid()));
  // 19 is the highest nice value on Linux, so a process already there leaves no further step.
  const int expected = processNice < 19 ? processNice + 1 : 19;
  EXPECT_EQ(testprobe::NiceOfThread(thread.ThreadId()), expected);
  // The creating thread keeps its own priority.
  EXPECT_EQ(testprobe::NiceOfThread(static_cast<int>(::gettid())), processNice);
}

TEST(Thread, ThreadThatCannotStartRaisesTheSystemsMessage) {
  // Must come before the thread object and stay alive through the try block, because it changes
  // the default stack size that new threads get.
  testprobe::ThreadStartFailure failure;
  ASSERT_TRUE(failure.Armed()) << "could not make thread creation fail";
  std::atomic<int> runs{0};
  try {
    // The system thread is created by the constructor, still suspended, so the failure shows here
    // without any Resume().
    ShortThread thread(runs);
    FAIL() << "the thread started";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), testprobe::ThreadStartFailure::SystemMessage());
  }
}

}  // namespace
