// A front end's thread for the core in tests: serving does what the test asks
// (nothing by default), and ServeUntilWoken blocks until the next Wake.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "trace/TraceEvents.h"

namespace runtest {

class WaitingHost : public trace::RunHost {
 public:
  std::function<void()> onServe;

  void Serve() override {
    if (onServe) onServe();
  }
  void ServeUntilWoken() override {
    Serve();
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return wake_; });
    wake_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
};

}  // namespace runtest
