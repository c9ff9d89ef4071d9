// A front end's thread for the core in tests: serving does what the test asks
// (nothing by default), and ServeUntilWoken blocks until the next Wake, or,
// with a frame set, until the next frame at the latest (a front end's own
// clock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "trace/TraceEvents.h"

namespace runtest {

class WaitingHost : public trace::RunHost {
 public:
  std::function<void()> onServe;
  std::optional<std::chrono::milliseconds> frame;
  std::atomic<int> wakes{0};  // Wake calls so far

  void Serve() override {
    if (onServe) onServe();
    Served();
  }
  void ServeUntilWoken() override {
    Serve();
    {
      std::unique_lock lock(mutex_);
      if (frame)
        woken_.wait_for(lock, *frame, [this] { return wake_; });
      else
        woken_.wait(lock, [this] { return wake_; });
      wake_ = false;
    }
    Served();
  }
  void Wake() override {
    ++wakes;
    std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_one();
  }

 protected:
  // After each turn the host takes, on the run's thread.
  virtual void Served() {}

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace runtest
