// The most recent samples of a hop, oldest first, in a buffer of fixed size:
// once full, each new sample takes the place of the oldest one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rounds {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// How one request ended: answered after rttMs by address, or lost (no rttMs,
// no address). time is when the request was sent.
struct Sample {
  TimePoint time;
  std::uint64_t round = 0;
  std::optional<double> rttMs;
  std::string address;
};

class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity) : capacity_(capacity) { slots_.reserve(capacity); }

  void Push(Sample sample) {
    if (capacity_ == 0) return;
    if (slots_.size() < capacity_) {
      slots_.push_back(std::move(sample));
      return;
    }
    // Assigned in place: a slot keeps the storage of its address text, so a
    // full ring allocates nothing more.
    Sample& slot = slots_[next_];
    slot.time = sample.time;
    slot.round = sample.round;
    slot.rttMs = sample.rttMs;
    slot.address.assign(sample.address);
    next_ = (next_ + 1) % capacity_;
  }

  std::size_t Size() const { return slots_.size(); }
  std::size_t Capacity() const { return capacity_; }
  // 0 is the oldest sample kept, Size() - 1 the newest.
  const Sample& operator[](std::size_t i) const { return slots_[(next_ + i) % slots_.size()]; }

  std::vector<Sample> OldestFirst() const {
    std::vector<Sample> out;
    out.reserve(Size());
    for (std::size_t i = 0; i < Size(); ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  std::size_t capacity_;
  std::size_t next_ = 0;  // the oldest slot once full, where the next sample goes
  std::vector<Sample> slots_;
};

}  // namespace rounds
