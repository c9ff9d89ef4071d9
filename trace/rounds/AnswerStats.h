// The running statistics of a series of requests and their answers, in
// constant memory however long the series: counts, and sums updated per answer.
#pragma once

#include <cstdint>
#include <optional>

namespace rounds {

// Round-trip times of the answers, in milliseconds.
//   last, best, worst   the latest, smallest and largest time;
//   mean, Stdev()       average and sample standard deviation (n - 1), kept by
//                       Welford's method: no sum of squares that loses its
//                       precision over a long run;
//   jitter              |RTT(n) - RTT(n-1)| between consecutive answers, with
//                       its latest value, running average and maximum.
class RttStats {
 public:
  void Add(double rttMs);

  std::uint64_t Count() const { return count_; }
  // Empty before the first answer.
  std::optional<double> Last() const;
  std::optional<double> Best() const;
  std::optional<double> Worst() const;
  std::optional<double> Mean() const;
  // Empty before the second answer (n - 1 is 0).
  std::optional<double> Stdev() const;
  std::optional<double> JitterLast() const;
  std::optional<double> JitterMean() const;
  std::optional<double> JitterMax() const;

 private:
  std::uint64_t count_ = 0;
  double last_ = 0;
  double best_ = 0;
  double worst_ = 0;
  double mean_ = 0;
  double m2_ = 0;  // sum of squared differences from the running mean
  double jitterLast_ = 0;
  double jitterMean_ = 0;
  double jitterMax_ = 0;
};

// Requests sent to one hop (or, for one address, attributed to it) and how
// they ended. A request still waiting for its answer or its timeout is in
// flight: it is not lost yet, so the loss is mtr's
//   loss % = 100 - 100 x received / (sent - in flight).
struct AnswerStats {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t inFlight = 0;
  RttStats rtt;

  // Requests that have ended, answered or lost.
  std::uint64_t Settled() const { return sent - inFlight; }
  std::uint64_t Lost() const { return Settled() - received; }
  // 0 while nothing has ended.
  double LossPercent() const;
};

}  // namespace rounds
