/*
 * Folds the outcomes of one hop's requests into hop totals, per-address totals and the ring of
 * recent samples. A request enters through Sent and ends in Answered or Lost, which both settle it
 * first. An answer may then make its address the current one, and later losses are charged to that
 * address.
 */
#include "trace/rounds/HopRounds.h"

#include <algorithm>

namespace rounds {

// The responders grow as they are heard (most hops have one): room for all
// 16 of every hop is half a megabyte at 255 hops.
HopRounds::HopRounds(int hop, std::size_t recentSamples) : hop_(hop), recent_(recentSamples) {}

void HopRounds::Sent(std::uint64_t, TimePoint) {
  ++stats_.sent;
  ++stats_.inFlight;
}

// Either branch raises sent - inFlight by exactly one, so received never exceeds the settled count
// and Lost() cannot wrap below zero.
void HopRounds::Settle() {
  if (stats_.inFlight > 0)
    --stats_.inFlight;
  else
    ++stats_.sent;
}

Responder& HopRounds::ResponderFor(std::string_view address) {
  auto found = std::find_if(responders_.begin(), responders_.end(),
                            [&](const Responder& r) { return r.address == address; });
  if (found != responders_.end()) return *found;
  if (responders_.size() >= kMaxResponders) {
    // The current address is passed over, so Lost still finds its entry with its history; on equal
    // lastRound the address heard first goes.
    auto oldest = responders_.end();
    for (auto it = responders_.begin(); it != responders_.end(); ++it)
      if (it->address != current_ && (oldest == responders_.end() || it->lastRound < oldest->lastRound)) oldest = it;
    responders_.erase(oldest);
    ++respondersDropped_;
  }
  responders_.push_back(Responder{std::string(address), {}, 0});
  return responders_.back();
}

std::optional<PathChange> HopRounds::Answered(std::uint64_t round, TimePoint sentAt, double rttMs,
                                              std::string_view address) {
  Settle();
  ++stats_.received;
  stats_.rtt.Add(rttMs);

  Responder& responder = ResponderFor(address);
  ++responder.stats.sent;
  ++responder.stats.received;
  responder.stats.rtt.Add(rttMs);
  responder.lastRound = std::max(responder.lastRound, round);

  recent_.Push(Sample{sentAt, round, rttMs, std::string(address)});

  std::optional<PathChange> change;
  // With round 7 current, a late answer of round 6 enters the statistics but leaves current_
  // alone.
  if (current_.empty() || round >= currentRound_) {
    if (!current_.empty() && current_ != address)
      change = PathChange{sentAt, hop_, round, current_, std::string(address)};
    current_.assign(address);
    currentRound_ = round;
  }
  return change;
}

void HopRounds::Lost(std::uint64_t round, TimePoint sentAt) {
  Settle();
  if (!current_.empty()) ++ResponderFor(current_).stats.sent;
  recent_.Push(Sample{sentAt, round, std::nullopt, {}});
}

}  // namespace rounds
