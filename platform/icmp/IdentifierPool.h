// Identifiers of the raw sockets (echo handles and probers) open in this
// process, one pool per family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace platform::icmp {

// Identifiers of the raw handles that are open in this process, so that no two
// of them ever share one: a raw socket tells its answers from the others' by
// the identifier alone (and the sequence). Each is drawn at random among those
// not in use, so that two processes tracing at once are unlikely to share one
// either (consecutive identifiers from two random starts soon overlap). One
// pool per family.
template <class Family>
class IdentifierPool {
 public:
  static IdentifierPool& Instance() {
    static IdentifierPool pool;
    return pool;
  }

  std::optional<std::uint16_t> Take() {
    std::lock_guard lock(mutex_);
    if (inUse_ == used_.size()) return std::nullopt;
    // Draws until a free one comes up, which is quick unless almost all are
    // taken; then the choice is made among the free ones directly.
    for (int draw = 0; draw < 64; ++draw) {
      auto const id = static_cast<std::uint16_t>(random_());
      if (!used_[id]) return Mark(id);
    }
    std::size_t skip = std::uniform_int_distribution<std::size_t>(0, used_.size() - inUse_ - 1)(random_);
    for (std::size_t id = 0; id < used_.size(); ++id) {
      if (used_[id]) continue;
      if (skip-- == 0) return Mark(static_cast<std::uint16_t>(id));
    }
    return std::nullopt;
  }

  void Give(std::uint16_t id) {
    std::lock_guard lock(mutex_);
    if (used_[id]) --inUse_;
    used_[id] = false;
  }

 private:
  IdentifierPool() : used_(65536, false), random_(std::random_device{}()) {}

  std::uint16_t Mark(std::uint16_t id) {
    used_[id] = true;
    ++inUse_;
    return id;
  }

  std::mutex mutex_;
  std::vector<bool> used_;
  std::size_t inUse_ = 0;
  std::mt19937 random_;
};

}  // namespace platform::icmp
