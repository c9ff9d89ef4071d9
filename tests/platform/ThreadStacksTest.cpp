// Stacks of the thread objects: cut from one mapping, each usable whole,
// never handed out twice, and the mapping given back only once the last one
// in use is; thread objects run on them and give them back when joined.
#include "platform/ThreadStacks.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Thread.h"
#include "tests/WaitLimit.h"

namespace {

TEST(ThreadStacks, StacksAreDistinctWholeAndTheMappingGoesWithTheLast) {
  constexpr std::size_t kCount = 4, kBytes = 64 * 1024;
  platform::ThreadStacks stacks(kCount, kBytes);
  EXPECT_FALSE(stacks.Mapped());
  for (int pass = 0; pass < 2; ++pass) {  // made again after it was given back
    SCOPED_TRACE(pass);
    std::vector<platform::ThreadStacks::Stack> taken;
    for (std::size_t i = 0; i < kCount; ++i) {
      const auto stack = stacks.Take();
      ASSERT_TRUE(stack);
      EXPECT_EQ(stack->size, kBytes);
      std::memset(stack->base, 0x5a, stack->size);  // every byte of it usable
      for (const auto& other : taken) {
        const auto* a = static_cast<const char*>(stack->base);
        const auto* b = static_cast<const char*>(other.base);
        EXPECT_TRUE(a + stack->size <= b || b + other.size <= a);
      }
      taken.push_back(*stack);
    }
    EXPECT_FALSE(stacks.Take()) << "more stacks than there are";
    EXPECT_EQ(stacks.InUse(), kCount);
    for (std::size_t i = 0; i + 1 < taken.size(); ++i) stacks.Give(taken[i]);
    EXPECT_TRUE(stacks.Mapped());
    // A stack given back is handed out again.
    const auto again = stacks.Take();
    ASSERT_TRUE(again);
    stacks.Give(*again);
    stacks.Give(taken.back());
    EXPECT_EQ(stacks.InUse(), 0u);
    EXPECT_FALSE(stacks.Mapped());
  }
}

// Notes the stack it runs on.
class StackThread : public platform::TThread {
 public:
  ~StackThread() override { TerminateAndWait(); }
  std::atomic<bool> ran{false};
  void* stackBase = nullptr;
  std::size_t stackSize = 0;

 protected:
  void Execute() override {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &stackBase, &stackSize);
      pthread_attr_destroy(&attr);
    }
    ran.store(true);
    while (!Terminated()) Pause(1000);
  }
};

TEST(ThreadStacks, ThreadObjectsRunOnSharedStacksAndGiveThemBackWhenJoined) {
  platform::ThreadStacks& shared = platform::ThreadStacks::Shared();
  ASSERT_EQ(shared.InUse(), 0u);
  constexpr int kThreads = 32;
  std::vector<std::unique_ptr<StackThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<StackThread>());
    threads.back()->Resume();
  }
  EXPECT_EQ(shared.InUse(), static_cast<std::size_t>(kThreads));
  const char* lowest = nullptr;
  const char* highest = nullptr;
  for (auto& thread : threads) {
    ASSERT_TRUE(testwait::Eventually([&] { return thread->ran.load(); }));
    EXPECT_EQ(thread->stackSize, shared.StackBytes());
    const auto* base = static_cast<const char*>(thread->stackBase);
    if (lowest == nullptr || base < lowest) lowest = base;
    if (highest == nullptr || base > highest) highest = base;
  }
  // All of them within the one mapping (a stack and its guard page apart).
  EXPECT_LE(static_cast<std::size_t>(highest - lowest), 256 * (shared.StackBytes() + 4096));
  threads.pop_back();
  EXPECT_EQ(shared.InUse(), static_cast<std::size_t>(kThreads - 1));
  EXPECT_TRUE(shared.Mapped());
  threads.clear();
  EXPECT_EQ(shared.InUse(), 0u);
  EXPECT_FALSE(shared.Mapped());
}

}  // namespace
