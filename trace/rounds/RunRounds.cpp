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
  hops_.reserve(static_cast<std::size_t>(hopCount > 0 ? hopCount : 0));
  for (int hop = 1; hop <= hopCount; ++hop) hops_.emplace_back(hop, recentSamples);
}

HopRounds* RunRounds::Find(int hop) {
  if (hop < 1 || hop > HopCount()) return nullptr;
  return &hops_[static_cast<std::size_t>(hop - 1)];
}

void RunRounds::Sent(int hop, std::uint64_t round, TimePoint sentAt) {
  if (HopRounds* h = Find(hop)) h->Sent(round, sentAt);
}

std::optional<PathChange> RunRounds::Answered(int hop, std::uint64_t round, TimePoint sentAt, const Answer& answer) {
  HopRounds* h = Find(hop);
  if (!h) return std::nullopt;
  if (answer.fromDestination && (!destinationHop_ || hop < *destinationHop_)) destinationHop_ = hop;
  std::optional<PathChange> change = h->Answered(round, sentAt, answer.rttMs, answer.address);
  if (change && !pathChanges_) change.reset();
  if (change) {
    ++changesTotal_;
    if (maxPathChanges_ > 0) {
      if (changes_.size() >= maxPathChanges_) changes_.pop_front();
      changes_.push_back(*change);
    }
  }
  return change;
}

void RunRounds::Lost(int hop, std::uint64_t round, TimePoint sentAt) {
  if (HopRounds* h = Find(hop)) h->Lost(round, sentAt);
}

int RunRounds::LastHop() const {
  if (destinationHop_) return *destinationHop_;
  for (int hop = HopCount(); hop >= 1; --hop)
    if (Hop(hop).Stats().sent > 0) return hop;
  return 0;
}

std::vector<LossCounts> RunRounds::LossCountsOfHops() const {
  std::vector<LossCounts> counts;
  const int last = LastHop();
  counts.reserve(static_cast<std::size_t>(last));
  for (int hop = 1; hop <= last; ++hop) {
    const AnswerStats& s = Hop(hop).Stats();
    counts.push_back(LossCounts{s.Settled(), s.Lost(), s.received > 0});
  }
  return counts;
}

std::vector<LossKind> RunRounds::LossKinds() const { return ClassifyLoss(LossCountsOfHops()); }

std::vector<bool> RunRounds::PathLossStarts() const {
  const std::vector<LossCounts> counts = LossCountsOfHops();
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
  const std::vector<LossCounts> counts = LossCountsOfHops();
  const std::vector<LossKind> kinds = ClassifyLoss(counts);
  const auto index = static_cast<std::size_t>(hop - 1);
  return ViewOfHop(hop, kinds.at(index), rounds::PathLossStarts(counts, kinds).at(index), true);
}

RunView RunRounds::View(bool withSamples) const {
  RunView view;
  view.destination_hop = destinationHop_;
  const std::vector<LossCounts> counts = LossCountsOfHops();
  const std::vector<LossKind> kinds = ClassifyLoss(counts);
  const std::vector<bool> starts = rounds::PathLossStarts(counts, kinds);
  view.hops.reserve(static_cast<std::size_t>(LastHop()));
  for (int hop = 1; hop <= LastHop(); ++hop) {
    const auto index = static_cast<std::size_t>(hop - 1);
    view.hops.push_back(ViewOfHop(hop, kinds[index], starts[index], withSamples));
  }
  for (const PathChange& c : changes_)
    view.events.push_back(PathChangeView{c.time, c.hop, c.round, c.oldAddress, c.newAddress});
  view.events_total = changesTotal_;
  return view;
}

}  // namespace rounds
