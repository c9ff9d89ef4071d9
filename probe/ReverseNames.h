// The reverse names of one trace run, shared by its hop workers: each address
// is asked of the name service once per run. Every hop beyond the end of the
// route is answered by the destination, so without it the destination's name
// would be asked once for each of them, and a slow name server would hold up
// every one.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class TReverseNames {
 public:
  // The name looked up by `lookUp` for `address` (a text such as HopIP; empty
  // when it has none). The first caller for an address runs `lookUp`; the
  // others wait for its answer and share it. When that look-up raises, its
  // caller gets the exception and the next waiter asks again.
  std::string NameOf(const std::string& address, const std::function<std::string()>& lookUp);

 private:
  struct Entry {
    bool known = false;
    std::string name;
  };
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<std::string, Entry> entries_;  // guarded by mutex_; present while asked or known
};
