/*
 * Condenses the 64-bit counts and optional fractional times of one hop into the narrower fields of
 * a HopReport, capping instead of wrapping.
 */
#include "trace/RoundsHops.h"

#include <algorithm>
#include <cstdint>

namespace trace {

namespace {

std::uint16_t Count16(std::uint64_t count) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(count, UINT16_MAX));
}

// Adding 0.5 before the cast truncates rounds halves up: 1.5 becomes 2, 1.4 becomes 1. No time
// gives 0.
std::uint32_t WholeMs(const std::optional<double>& ms) {
  return ms ? static_cast<std::uint32_t>(std::min(*ms + 0.5, 4294967295.0)) : 0u;
}

}  // namespace

HopReport HopReportOfRounds(const rounds::HopView& hop, const std::string& name, const std::string& message) {
  HopReport line;
  line.Hop = hop.hop;
  line.Round = static_cast<int>(std::min<std::uint64_t>(hop.stats.sent, INT32_MAX));
  line.Sent = Count16(hop.stats.sent);
  line.Received = Count16(hop.stats.received);
  // Requests still in flight are not losses: 10 sent, 8 received, 1 in flight gives 1.
  line.Lost = Count16(hop.stats.sent - hop.stats.received - hop.stats.in_flight);
  line.MinTime = WholeMs(hop.stats.best);
  line.MaxTime = WholeMs(hop.stats.worst);
  line.AvgTime = WholeMs(hop.stats.avg);
  line.HopIP = hop.address;
  line.HopName = name;
  line.HopMessage = hop.address.empty() ? message : std::string();
  return line;
}

}  // namespace trace
