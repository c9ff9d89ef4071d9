/*
 * Folds each round-trip time into running figures, so no past time but the last is needed. Add
 * does all the arithmetic as an answer comes in; the getters only hand out what is defined so far.
 * The loss is separate: it comes from the request counts, not from the times.
 */
#include "trace/rounds/AnswerStats.h"

#include <algorithm>
#include <cmath>

namespace rounds {

void RttStats::Add(double rttMs) {
  ++count_;
  if (count_ == 1) {
    best_ = worst_ = rttMs;
  } else {
    best_ = std::min(best_, rttMs);
    worst_ = std::max(worst_, rttMs);
    // n answers give n - 1 jitters: times 10, 14, 11 give 4 and 3, with mean 4, then 4 + (3 - 4) /
    // 2 = 3.5. last_ must still hold the previous time here.
    const std::uint64_t jitters = count_ - 1;
    jitterLast_ = std::fabs(rttMs - last_);
    jitterMean_ += (jitterLast_ - jitterMean_) / static_cast<double>(jitters);
    jitterMax_ = jitters == 1 ? jitterLast_ : std::max(jitterMax_, jitterLast_);
  }
  last_ = rttMs;
  // Welford: the mean moves by delta / n, and m2 grows by the product of the
  // distances from the old and the new mean.
  const double delta = rttMs - mean_;
  mean_ += delta / static_cast<double>(count_);
  m2_ += delta * (rttMs - mean_);
}

std::optional<double> RttStats::Last() const { return count_ ? std::optional(last_) : std::nullopt; }
std::optional<double> RttStats::Best() const { return count_ ? std::optional(best_) : std::nullopt; }
std::optional<double> RttStats::Worst() const { return count_ ? std::optional(worst_) : std::nullopt; }
std::optional<double> RttStats::Mean() const { return count_ ? std::optional(mean_) : std::nullopt; }

std::optional<double> RttStats::Stdev() const {
  if (count_ < 2) return std::nullopt;
  return std::sqrt(std::max(0.0, m2_) / static_cast<double>(count_ - 1));
}

std::optional<double> RttStats::JitterLast() const { return count_ > 1 ? std::optional(jitterLast_) : std::nullopt; }
std::optional<double> RttStats::JitterMean() const { return count_ > 1 ? std::optional(jitterMean_) : std::nullopt; }
std::optional<double> RttStats::JitterMax() const { return count_ > 1 ? std::optional(jitterMax_) : std::nullopt; }

double AnswerStats::LossPercent() const {
  const std::uint64_t settled = Settled();
  if (settled == 0) return 0;
  // With 10 sent, 2 in flight and 6 received: 100 - 100 x 6 / 8 = 25.
  return 100.0 - 100.0 * static_cast<double>(received) / static_cast<double>(settled);
}

}  // namespace rounds
