#include "trace/DestinationLookUp.h"

#include <thread>

#include "platform/WinSock.h"

namespace trace {

DestinationLookUp::DestinationLookUp(const std::string& text, int allowedFamily, bool reverseLiteral, Wake wake)
    : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  // The thread holds the shared state, not this object: it may outlive it.
  std::thread([shared = shared_, text, allowedFamily, reverseLiteral] {
    HostResolution found;
    try {
      found = ResolveHostText(text, allowedFamily, reverseLiteral);
    } catch (...) {
      // Memory ran out: as a name service that failed for good.
      found = {};
      found.error = platform::WSANO_RECOVERY;
    }
    std::lock_guard lock(shared->mutex);
    shared->outcome = std::move(found);
    if (shared->wake) shared->wake();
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
