#include "trace/DestinationLookUp.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/WinSock.h"

namespace trace {

namespace {
std::atomic<int> stillRunning{0};
}  // namespace

int DestinationLookUp::StillRunning() noexcept { return stillRunning.load(std::memory_order_acquire); }

DestinationLookUp::DestinationLookUp(const std::string& text, int allowedFamily, bool reverseLiteral, Wake wake)
    : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  // A thread that may outlive the run takes no signal meant for the program
  // (a Ctrl+C that its own watcher waits for): it starts with all blocked.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct RestoreMask {
    const sigset_t& mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  stillRunning.fetch_add(1, std::memory_order_relaxed);
  try {
    Start(shared_, text, allowedFamily, reverseLiteral);
  } catch (...) {
    stillRunning.fetch_sub(1, std::memory_order_release);
    throw;
  }
}

void DestinationLookUp::Start(std::shared_ptr<Shared> shared, const std::string& text, int allowedFamily,
                              bool reverseLiteral) {
  // The thread holds the shared state, not the look-up: it may outlive it.
  std::thread([shared = std::move(shared), text, allowedFamily, reverseLiteral] {
    HostResolution found;
    try {
      found = ResolveHostText(text, allowedFamily, reverseLiteral);
    } catch (...) {
      // Memory ran out: as a name service that failed for good.
      found = {};
      found.error = platform::WSANO_RECOVERY;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->outcome = std::move(found);
      if (shared->wake) shared->wake();
    }
    stillRunning.fetch_sub(1, std::memory_order_release);
  }).detach();
}

DestinationLookUp::~DestinationLookUp() {
  std::lock_guard lock(shared_->mutex);
  shared_->wake = nullptr;
}

std::optional<HostResolution> DestinationLookUp::Outcome() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outcome;
}

}  // namespace trace
