#include "platform/icmp/EchoFlow.h"

#include <mutex>
#include <random>
#include <unordered_map>

namespace platform::icmp {

namespace {

constexpr std::uint32_t kOnesComplementModulus = 0xffff;
constexpr std::uint32_t kLabelMask = 0xfffff;

// A bijective mix of the 32 bits (the finaliser of MurmurHash3), so that
// nearby flow values get unrelated labels.
std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x85ebca6bu;
  x ^= x >> 13;
  x *= 0xc2b2ae35u;
  x ^= x >> 16;
  return x;
}

class SequenceCounters {
 public:
  static SequenceCounters& Instance() {
    static SequenceCounters counters;
    return counters;
  }

  std::uint16_t Next(std::uint16_t sum, std::uint16_t count) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = next_.try_emplace(sum, std::uint16_t{0});
    if (fresh) it->second = static_cast<std::uint16_t>(random_() % kOnesComplementModulus);
    std::uint16_t const sequence = it->second;
    it->second = static_cast<std::uint16_t>((sequence + count) % kOnesComplementModulus);
    return sequence;
  }

 private:
  SequenceCounters() : random_(std::random_device{}()) {}

  std::mutex mutex_;
  std::unordered_map<std::uint16_t, std::uint16_t> next_;
  std::mt19937 random_;
};

}  // namespace

EchoFlow EchoFlow::Of(std::uint32_t value) {
  EchoFlow flow;
  flow.sum = static_cast<std::uint16_t>((value & 0xffffu) % kOnesComplementModulus);
  flow.label = Mix(value) & kLabelMask;
  if (flow.label == 0) flow.label = 1;
  return flow;
}

std::uint16_t FlowIdentifier(std::uint16_t sum, std::uint16_t sequence) {
  // sum - sequence, modulo 0xffff: the arithmetic of the Internet checksum.
  std::uint32_t const id =
      (sum + kOnesComplementModulus - sequence % kOnesComplementModulus) % kOnesComplementModulus;
  return static_cast<std::uint16_t>(id == 0 ? 0xffff : id);
}

std::uint16_t FlowWord(std::uint16_t sum, std::uint16_t id, std::uint16_t sequence, std::uint16_t given) {
  // sum + given - id - sequence, modulo 0xffff. A result of 0 stands for
  // 0xffff as well: with the type in the sum, neither makes the total 0.
  std::uint32_t const m = kOnesComplementModulus;
  return static_cast<std::uint16_t>((sum % m + given % m + 2 * m - id % m - sequence % m) % m);
}

std::uint16_t NextFlowSequence(std::uint16_t sum) { return SequenceCounters::Instance().Next(sum, 1); }

std::uint16_t NextFlowSequences(std::uint16_t sum, std::uint16_t count) {
  return SequenceCounters::Instance().Next(sum, count);
}

}  // namespace platform::icmp
