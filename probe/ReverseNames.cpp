/*
 * Runs one look-up per address at a time, with the mutex released meanwhile, and keeps its result
 * for later callers.
 */
#include "probe/ReverseNames.h"

#include <exception>

std::string TReverseNames::NameOf(const std::string& address, const std::function<std::string()>& lookUp) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto found = entries_.find(address);
    // Also reached by a waiter after a failed look-up erased the entry; it then asks itself.
    if (found == entries_.end()) break;
    if (found->second.known) return found->second.name;
    answered_.wait(lock);
  }
  entries_.emplace(address, Entry{});
  lock.unlock();

  std::string name;
  try {
    name = lookUp();
  } catch (...) {
    lock.lock();
    entries_.erase(address);
    lock.unlock();
    answered_.notify_all();
    throw;
  }

  lock.lock();
  Entry& entry = entries_[address];
  entry.known = true;
  entry.name = name;
  lock.unlock();
  answered_.notify_all();
  return name;
}
