// The host names of a run in rounds, asked off the run's thread and the hop
// workers' (a worker that waited for a name would send its next request
// late): one short thread for each address when it is first seen, through the
// run's shared reverse look-ups, each waking the run when its name is there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "probe/ReverseNames.h"

namespace trace {

class HopNames {
 public:
  using Wake = std::function<void()>;
  // `wake` is called on a look-up's thread once its name is there (found or
  // not); it must not call back.
  HopNames(std::shared_ptr<TReverseNames> names, Wake wake);
  // Waits for the look-ups still running (each ends by the name service's own
  // limit, as a worker's does).
  ~HopNames();

  HopNames(const HopNames&) = delete;
  HopNames& operator=(const HopNames&) = delete;

  // The run's thread: starts asking the name of an address text unless it
  // has been asked before.
  void Ask(const std::string& address);
  // The run's thread: moves the names found since the last call into `into`
  // (an address without a name is not put in); true when any look-up ended.
  bool Take(std::map<std::string, std::string>& into);
  // The run's thread: waits for every look-up still running.
  void Join();
  // Look-ups started and not yet taken.
  std::size_t Outstanding() const { return asked_.size() - taken_; }

  // The name service's name of an address text, or empty.
  static std::string AskName(const std::string& address);

 private:
  std::shared_ptr<TReverseNames> names_;
  Wake wake_;
  std::set<std::string> asked_;
  std::size_t taken_ = 0;
  std::map<std::string, std::thread> running_;  // joined once their name is taken
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> found_;  // guarded by mutex_
};

}  // namespace trace
