/*
 * Looks up host names on threads of their own and hands them back through found_, which both sides
 * change under mutex_. Ask starts a thread for a new address, the thread stores its result and
 * wakes the run, and Take collects the results and joins their threads.
 */
#include "trace/HopNames.h"

#include <exception>
#include <system_error>

#include "platform/WSocket.h"
#include "platform/WinSock.h"
#include "probe/IpAddress.h"

namespace trace {

// A null `names` is replaced by an object of its own, so the threads can use names_ unchecked.
HopNames::HopNames(std::shared_ptr<TReverseNames> names, Wake wake)
    : names_(names ? std::move(names) : std::make_shared<TReverseNames>()), wake_(std::move(wake)) {}

HopNames::~HopNames() { Join(); }

std::string HopNames::AskName(const std::string& address) {
  std::string name;
  const std::optional<IpAddress> parsed = IpAddress::Parse(address);
  if (!parsed) return name;
  if (parsed->Family() == AF_INET6) {
    if (!platform::GetNameInfo6(parsed->V6(), name)) name.clear();
    return name;
  }
  const hostent* entry = platform::ReverseLookup(address);
  if (entry != nullptr && entry->h_name != nullptr) name = entry->h_name;
  return name;
}

void HopNames::Ask(const std::string& address) {
  // An address stays in asked_ even if its look-up fails, so it is not tried again.
  if (address.empty() || !asked_.insert(address).second) return;
  auto lookUp = [this, address] {
    std::string name;
    try {
      name = names_->NameOf(address, [&address] { return AskName(address); });
    } catch (...) {
      // No name, as for an address the name service does not know.
    }
    {
      std::lock_guard lock(mutex_);
      found_.emplace_back(address, std::move(name));
    }
    // Called after the lock is released, so a woken run can enter Take at once.
    if (wake_) wake_();
  };
  try {
    running_.emplace(address, std::thread(lookUp));
  } catch (const std::system_error&) {
    // No thread to spare: the address stays without a name.
    std::lock_guard lock(mutex_);
    found_.emplace_back(address, std::string());
  }
}

bool HopNames::Take(std::map<std::string, std::string>& into) {
  std::vector<std::pair<std::string, std::string>> found;
  {
    std::lock_guard lock(mutex_);
    found.swap(found_);
  }
  for (auto& [address, name] : found) {
    // Its thread has nothing left to do but return.
    if (auto thread = running_.find(address); thread != running_.end()) {
      thread->second.join();
      running_.erase(thread);
    }
    if (!name.empty()) into[address] = std::move(name);
  }
  // Counts nameless results too; otherwise Outstanding would not return to 0.
  taken_ += found.size();
  return !found.empty();
}

void HopNames::Join() {
  for (auto& [address, thread] : running_)
    if (thread.joinable()) thread.join();
  running_.clear();
}

}  // namespace trace
