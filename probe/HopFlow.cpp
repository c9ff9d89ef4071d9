#include "probe/HopFlow.h"

#include <random>

namespace {

// Steps the identifier and sequence sum (the low 16 bits, taken modulo 0xffff)
// by a number prime to 0xffff, so that 65535 queries have distinct sums.
constexpr std::uint32_t kSumStep = 40499;
constexpr std::uint32_t kSumModulus = 0xffff;

}  // namespace

std::uint32_t HopFlow::Draw() {
  static thread_local std::mt19937 random(std::random_device{}());
  std::uint32_t value = 0;
  while (value == 0) value = static_cast<std::uint32_t>(random());
  return value;
}

std::uint32_t HopFlow::OfQuery(std::int32_t query) const {
  if (FlowMode == Mode::One || query <= 0) return Value;
  const std::uint32_t q = static_cast<std::uint32_t>(query);
  const std::uint32_t sum = ((Value & 0xffffu) % kSumModulus + (q % kSumModulus) * kSumStep) % kSumModulus;
  const std::uint32_t high = ((Value >> 16) + q) & 0xffffu;
  const std::uint32_t value = (high << 16) | sum;
  return value == 0 ? 1 : value;
}
