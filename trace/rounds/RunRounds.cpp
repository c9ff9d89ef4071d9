/*
 * Routes each request's outcome to its hop, follows the hop at which the destination answers, and
 * builds the views that reports read. Answered updates the hop first and the destination's
 * position second, then records a change of the hop's address. Losses or a foreign address at the
 * destination's hop switch on seeking_, which lets an answer from farther out move the
 * destination. The views are computed on demand from the hops' counts, so loss kinds are not
 * stored and follow the latest outcomes.
 */
#include "trace/rounds/RunRounds.h"

namespace rounds {

StatsView ViewOf(const AnswerStats& stats) {
  StatsView view;
  view.sent = stats.sent;
  view.received = stats.received;
  view.in_flight = stats.inFlight;
  view.loss_pct = stats.LossPercent();
  view.last = stats.rtt.Last();
  view.best = stats.rtt.Best();
  view.worst = stats.rtt.Worst();
  view.avg = stats.rtt.Mean();
  view.stdev = stats.rtt.Stdev();
  view.jitter = stats.rtt.JitterLast();
  view.jitter_avg = stats.rtt.JitterMean();
  view.jitter_max = stats.rtt.JitterMax();
  return view;
}

RunRounds::RunRounds(int hopCount, std::size_t recentSamples, std::size_t maxPathChanges)
    : maxPathChanges_(maxPathChanges) {
  // A negative count would turn into a huge size in the cast; it gives a run without hops instead.
  hops_.reserve(static_cast<std::size_t>(hopCount > 0 ? hopCount : 0));
  for (int hop = 1; hop <= hopCount; ++hop) hops_.emplace_back(hop, recentSamples);
}

HopRounds* RunRounds::Find(int hop) {
  // Hops count from 1 and the vector from 0, so hop 1 is hops_[0]. The null result is what makes
  // outcomes of hops outside the range have no effect.
  if (hop < 1 || hop > HopCount()) return nullptr;
  return &hops_[static_cast<std::size_t>(hop - 1)];
}

void RunRounds::Sent(int hop, std::uint64_t round, TimePoint sentAt) {
  if (HopRounds* h = Find(hop)) h->Sent(round, sentAt);
}

void RunRounds::Record(const PathChange& change) {
  // The total grows even when the list is full or its limit is 0, so it can exceed the number of
  // changes kept.
  ++changesTotal_;
  if (maxPathChanges_ == 0) return;
  if (changes_.size() >= maxPathChanges_) changes_.pop_front();
  changes_.push_back(change);
}

void RunRounds::DestinationMoved(int hop, std::uint64_t round, TimePoint sentAt) {
  // Needs destinationHop_ to be set, and must run before it is overwritten, since the old hop
  // becomes fromHop. With path changes ignored the destination still moves, only without an entry.
  if (pathChanges_) Record(PathChange{sentAt, hop, round, destinationAddress_, destinationAddress_, *destinationHop_});
  destinationHop_ = hop;
}

// The destination answers at a lower hop than thought, one that it answered
// before: the answers of the hops probed again came in out of order. A move
// just told goes to this hop instead, or is no move if it is back where it
// was.
void RunRounds::CorrectDestination(int hop) {
  // Only the newest entry is looked at, and only if it is the move that led to the present hop.
  // After a move from 8 to 12, an answer at 10 turns it into 8 to 10, and an answer at 8 withdraws
  // it from both the list and the total.
  if (!changes_.empty() && changes_.back().fromHop != 0 && changes_.back().hop == *destinationHop_) {
    if (hop > changes_.back().fromHop) {
      changes_.back().hop = hop;
    } else if (hop == changes_.back().fromHop) {
      changes_.pop_back();
      --changesTotal_;
    }
  }
  destinationHop_ = hop;
}

// `before`: what answered the hop before this answer from the destination.
void RunRounds::DestinationAnswered(int hop, std::uint64_t round, TimePoint sentAt, const std::string& before) {
  // The first answer only sets the position and is no move. An answer at 12 followed by one at 9,
  // where nothing had answered yet, ends at 9 without an entry.
  if (!destinationHop_) {
    destinationHop_ = hop;
    return;
  }
  if (hop == *destinationHop_) {
    seeking_ = false;
    destinationLostInARow_ = 0;
  } else if (hop < *destinationHop_) {
    // The route got shorter when a router answered this hop before; else the
    // first rounds' answers are only coming in out of order.
    if (!before.empty() && before != destinationAddress_)
      DestinationMoved(hop, round, sentAt);
    else
      CorrectDestination(hop);
    seeking_ = false;
    destinationLostInARow_ = 0;
  } else if (seeking_) {
    // Reached only for a hop beyond the known one. Without seeking_ such an answer changes
    // nothing, because probes that go farther than the destination's hop are answered by the
    // destination too.
    DestinationMoved(hop, round, sentAt);
    seeking_ = false;
    destinationLostInARow_ = 0;
  }
}

std::optional<PathChange> RunRounds::Answered(int hop, std::uint64_t round, TimePoint sentAt, const Answer& answer) {
  HopRounds* h = Find(hop);
  if (!h) return std::nullopt;
  // Copied, not referenced: h->Answered may overwrite the current address, and DestinationAnswered
  // needs the one from before to tell a shorter route from answers out of order.
  const std::string before = h->CurrentAddress();
  std::optional<PathChange> change = h->Answered(round, sentAt, answer.rttMs, answer.address);
  if (answer.fromDestination) {
    // Set by the first answer from the destination and kept from then on; later comparisons and
    // move entries use this address.
    if (destinationAddress_.empty()) destinationAddress_.assign(answer.address);
    // Runs before Record below, so when one answer causes both, the move stands ahead of the hop's
    // address change in the list.
    DestinationAnswered(hop, round, sentAt, before);
  } else if (destinationHop_ && hop == *destinationHop_ && h->CurrentAddress() != destinationAddress_) {
    // A router answers where the destination did: the route got longer.
    seeking_ = true;
  }
  // The hop reports changes regardless of the setting; clearing it here keeps it from the list and
  // from the caller alike.
  if (change && !pathChanges_) change.reset();
  if (change) Record(*change);
  return change;
}

void RunRounds::Lost(int hop, std::uint64_t round, TimePoint sentAt) {
  HopRounds* h = Find(hop);
  if (!h) return;
  h->Lost(round, sentAt);
  // The order of the conditions matters: the counter advances only for losses at the destination's
  // hop. The third in a row starts the search, and an answer from the destination there resets it.
  if (destinationHop_ && hop == *destinationHop_ && ++destinationLostInARow_ >= kLostBeforeSearch) seeking_ = true;
}

void RunRounds::Unprobed(int hop) {
  if (Find(hop) && hop > lastUnprobed_) lastUnprobed_ = hop;
}

int RunRounds::LastHop() const {
  if (destinationHop_) return *destinationHop_;
  // With requests sent up to hop 5 and hop 7 unprobed, the result is 7. If nothing was sent or
  // reported unprobed it is 0, and the views are empty.
  for (int hop = HopCount(); hop > lastUnprobed_; --hop)
    if (Hop(hop).Stats().sent > 0) return hop;
  return lastUnprobed_;
}

std::vector<LossCounts> RunRounds::LossCountsOfHops() const {
  std::vector<LossCounts> counts;
  const int last = LastHop();
  counts.reserve(static_cast<std::size_t>(last));
  for (int hop = 1; hop <= last; ++hop) {
    const AnswerStats& s = Hop(hop).Stats();
    // Requests in flight are left out of the settled count, so a slow answer does not read as
    // loss. Entry i belongs to hop i + 1.
    counts.push_back(LossCounts{s.Settled(), s.Lost(), s.received > 0});
  }
  return counts;
}

std::vector<LossKind> RunRounds::LossKinds() const { return ClassifyLoss(LossCountsOfHops()); }

std::vector<bool> RunRounds::PathLossStarts() const {
  const std::vector<LossCounts> counts = LossCountsOfHops();
  // The qualifier is needed because the member function of the same name hides the free one.
  return rounds::PathLossStarts(counts, ClassifyLoss(counts));
}

HopView RunRounds::ViewOfHop(int hop, LossKind kind, bool lossStart, bool withSamples) const {
  const HopRounds& h = Hop(hop);
  HopView out;
  out.hop = hop;
  out.address = h.CurrentAddress();
  out.stats = ViewOf(h.Stats());
  out.loss_kind = kind;
  out.path_loss_start = lossStart;
  for (const Responder& r : h.Responders()) out.responders.push_back(ResponderView{r.address, ViewOf(r.stats)});
  out.responders_dropped = h.RespondersDropped();
  if (!withSamples) return out;
  const SampleRing& recent = h.Recent();
  out.samples.reserve(recent.Size());
  for (std::size_t i = 0; i < recent.Size(); ++i) {
    const Sample& s = recent[i];
    out.samples.push_back(SampleView{s.time, s.round, s.rttMs, s.address});
  }
  return out;
}

HopView RunRounds::HopOf(int hop) const {
  // A hop's kind depends on the hops after it, so every hop is classified even for one view. For a
  // hop outside 1 to LastHop(), at() throws.
  const std::vector<LossCounts> counts = LossCountsOfHops();
  const std::vector<LossKind> kinds = ClassifyLoss(counts);
  const auto index = static_cast<std::size_t>(hop - 1);
  return ViewOfHop(hop, kinds.at(index), rounds::PathLossStarts(counts, kinds).at(index), true);
}

RunView RunRounds::View(bool withSamples) const {
  RunView view;
  view.destination_hop = destinationHop_;
  // Worked out once for the whole view; counts, kinds and starts all have LastHop() entries, which
  // keeps the unchecked indexing below in range.
  const std::vector<LossCounts> counts = LossCountsOfHops();
  const std::vector<LossKind> kinds = ClassifyLoss(counts);
  const std::vector<bool> starts = rounds::PathLossStarts(counts, kinds);
  view.hops.reserve(static_cast<std::size_t>(LastHop()));
  for (int hop = 1; hop <= LastHop(); ++hop) {
    const auto index = static_cast<std::size_t>(hop - 1);
    view.hops.push_back(ViewOfHop(hop, kinds[index], starts[index], withSamples));
  }
  for (const PathChange& c : changes_)
    view.events.push_back(PathChangeView{c.time, c.hop, c.round, c.oldAddress, c.newAddress, c.fromHop});
  view.events_total = changesTotal_;
  return view;
}

}  // namespace rounds
