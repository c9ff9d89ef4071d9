// A run in rounds as plain values, for the reports, the JSON document and the
// screens. The member names are the JSON document's keys (the two of a path
// change that are C++ keywords aside: old_address and new_address are written
// "old" and "new").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/rounds/HopRounds.h"
#include "trace/rounds/LossKind.h"
#include "trace/rounds/SampleRing.h"

namespace rounds {

// Times in milliseconds; each is empty until it is defined (no answer yet;
// stdev and the jitter need two answers).
struct StatsView {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t in_flight = 0;
  double loss_pct = 0;
  std::optional<double> last;
  std::optional<double> best;
  std::optional<double> worst;
  std::optional<double> avg;
  std::optional<double> stdev;
  std::optional<double> jitter;  // the latest |RTT(n) - RTT(n-1)|
  std::optional<double> jitter_avg;
  std::optional<double> jitter_max;
};

StatsView ViewOf(const AnswerStats& stats);

struct ResponderView {
  std::string address;
  StatsView stats;
};

struct SampleView {
  TimePoint time;  // when the request was sent
  std::uint64_t round = 0;
  std::optional<double> rtt_ms;  // empty: lost
  std::string address;           // empty: lost
};

struct HopView {
  int hop = 0;
  std::string address;  // answering now; empty before any answer
  StatsView stats;
  LossKind loss_kind = LossKind::None;
  bool path_loss_start = false;  // loss on the path starts here (PathLossStarts)
  std::vector<ResponderView> responders;  // in the order first heard
  std::uint64_t responders_dropped = 0;
  std::vector<SampleView> samples;  // oldest first
};

struct PathChangeView {
  TimePoint time;
  int hop = 0;
  std::uint64_t round = 0;
  std::string old_address;
  std::string new_address;
  // A move of the destination (JSON type "destination_moved"): the hop it
  // answered at before `hop`; 0 for a change of a hop's answering address.
  int from_hop = 0;
};

struct RunView {
  std::vector<HopView> hops;  // hop 1 up to the destination's hop, or to the last hop that was sent to
  std::optional<int> destination_hop;
  std::vector<PathChangeView> events;  // the most recent, oldest first
  std::uint64_t events_total = 0;      // including those no longer kept
};

}  // namespace rounds
