#include "tests/trace/FakeTraceView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "tests/WaitLimit.h"

namespace runtest {

void FakeTraceView::ProcessMessages() {
  ++pumps;
  auto found = onPump.find(pumps);
  if (found != onPump.end()) {
    std::function<void()> action = std::move(found->second);
    onPump.erase(found);
    action();
  }
  if (onEveryPump) onEveryPump();
}

void FakeTraceView::ProcessMessagesOrWait() {
  ++waits;
  if (onWait) onWait();
  std::unique_lock lock(mutex_);
  // Only a safety net against a run that waits for nothing: a wake is expected
  // long before.
  if (!woken_.wait_for(lock, testwait::kLimit, [this] { return wakePending_; }))
    ADD_FAILURE() << "the run waited " << testwait::kLimitSeconds << " s without a wake";
  wakePending_ = false;
}

void FakeTraceView::Wake() {
  {
    std::lock_guard lock(mutex_);
    wakePending_ = true;
  }
  woken_.notify_one();
}

}  // namespace runtest
