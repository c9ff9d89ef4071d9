// One row of the rounds table: a hop as the table shows it. Plain values, so
// that the tables and the screen need nothing of the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "owners/AsAnswer.h"

namespace watch {

enum class LossMark { None, Router, Path, Undetermined };

struct Row {
  int hop = 0;
  std::string address;  // empty while the hop has not answered
  std::string name;     // the address's host name, empty when not looked up or not found
  std::string message;  // shown instead of the address while there is none (why nothing answered)
  double loss_pct = 0;
  std::uint64_t sent = 0;
  // Milliseconds; empty until defined (stdev and jitter need two answers).
  std::optional<double> last;
  std::optional<double> avg;
  std::optional<double> best;
  std::optional<double> worst;
  std::optional<double> stdev;
  std::optional<double> jitter_avg;
  LossMark loss = LossMark::None;
  // Who runs the address, once its look-up has ended (only when asked).
  std::optional<asinfo::AsAnswer> owner;
  bool path_loss_start = false;  // loss on the path starts at this hop
};

}  // namespace watch
