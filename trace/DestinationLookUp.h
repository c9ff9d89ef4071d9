// The resolution of a run's destination on a thread of its own, so that the
// run's thread serves its front end while the name service is asked and a
// cancel ends that wait at once. A look-up given up goes on to the name
// service's own limit and then ends, telling nobody.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "probe/EnhIcmp.h"

namespace trace {

class DestinationLookUp {
 public:
  using Wake = std::function<void()>;
  // Starts resolving `text` (as ResolveHostText does); `wake` is called on the
  // look-up's thread once the outcome is there, unless given up by then. It
  // must not call back. Raises std::system_error when no thread can be had.
  DestinationLookUp(const std::string& text, int allowedFamily, bool reverseLiteral, Wake wake);
  // Gives the look-up up if it has not ended: its wake is not called.
  ~DestinationLookUp();

  DestinationLookUp(const DestinationLookUp&) = delete;
  DestinationLookUp& operator=(const DestinationLookUp&) = delete;

  // The outcome once the look-up has ended; never blocks.
  std::optional<HostResolution> Outcome() const;

  // Look-ups of the process whose thread has not ended, given up ones
  // included (a test waits for none before its name service goes).
  static int StillRunning() noexcept;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::optional<HostResolution> outcome;  // guarded by mutex
    Wake wake;                              // guarded by mutex; empty once given up
  };
  static void Start(std::shared_ptr<Shared> shared, const std::string& text, int allowedFamily, bool reverseLiteral);
  std::shared_ptr<Shared> shared_;
};

}  // namespace trace
