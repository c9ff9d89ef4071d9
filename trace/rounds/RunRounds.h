// A whole run in rounds: every hop's HopRounds, the hop where the destination
// answers, the path changes, and the view of it all with each hop's loss kind.
//
// Not thread-safe: one owner feeds it and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "trace/rounds/HopRounds.h"
#include "trace/rounds/LossKind.h"
#include "trace/rounds/RoundsView.h"

namespace rounds {

// Path changes kept: the most recent ones (a flapping route must not make the
// memory grow); the total is counted beyond them.
inline constexpr std::size_t kMaxPathChanges = 1000;

// Rounds in a row lost at the destination's hop before it is looked for
// beyond: a single loss is most often the path's, three in a row at 30 %
// loss come about once in 37 rounds, and looking costs only a request a hop.
inline constexpr int kLostBeforeSearch = 3;

struct Answer {
  double rttMs = 0;
  std::string_view address;
  bool fromDestination = false;  // the destination itself answered (not a router on the way)
};

class RunRounds {
 public:
  // Hops 1 to hopCount.
  explicit RunRounds(int hopCount, std::size_t recentSamples = kRecentSamples,
                     std::size_t maxPathChanges = kMaxPathChanges);

  int HopCount() const { return static_cast<int>(hops_.size()); }
  // From now on a change of a hop's answering address is no path change: the
  // requests travel on flows of their own, so routers that balance per flow
  // answer in turn. Each address still has its statistics as a responder.
  void IgnorePathChanges() { pathChanges_ = false; }

  // The outcomes of the requests of one hop, as HopRounds takes them. A hop
  // outside 1 to HopCount() is ignored.
  void Sent(int hop, std::uint64_t round, TimePoint sentAt);
  // Gives the path change it recorded, if any.
  std::optional<PathChange> Answered(int hop, std::uint64_t round, TimePoint sentAt, const Answer& answer);
  void Lost(int hop, std::uint64_t round, TimePoint sentAt);
  // The hop could not be probed at all (its worker had no socket, say): it
  // sent nothing, and the report still covers it, to say why.
  void Unprobed(int hop);

  const HopRounds& Hop(int hop) const { return hops_.at(static_cast<std::size_t>(hop - 1)); }
  // The hop where the destination answers: the lowest it answered at, until
  // it moves. Empty while it never answered.
  std::optional<int> DestinationHop() const { return destinationHop_; }
  // The destination stopped answering at its hop (another address answers
  // it, or kLostBeforeSearch rounds in a row were lost): it is looked for
  // beyond, and moves to the next hop beyond that it answers at. Ends once
  // it answers at its hop again, or has moved.
  bool SeekingDestination() const { return seeking_; }
  // The hops the report covers: 1 up to this one.
  int LastHop() const;

  const std::deque<PathChange>& PathChanges() const { return changes_; }
  std::uint64_t PathChangesTotal() const { return changesTotal_; }

  // Per hop from 1 to LastHop().
  std::vector<LossKind> LossKinds() const;
  // Per hop from 1 to LastHop(): whether loss on the path starts there.
  std::vector<bool> PathLossStarts() const;
  // Without the samples when they are not shown (a screen's redraw): most of
  // a view's cost is copying them.
  RunView View(bool withSamples = true) const;
  // One hop of that view, with its samples: a timeline's update without the
  // cost of copying every hop's samples. Hop 1 to LastHop().
  HopView HopOf(int hop) const;

 private:
  HopRounds* Find(int hop);
  void Record(const PathChange& change);
  void DestinationAnswered(int hop, std::uint64_t round, TimePoint sentAt, const std::string& before);
  void DestinationMoved(int hop, std::uint64_t round, TimePoint sentAt);
  void CorrectDestination(int hop);
  std::vector<LossCounts> LossCountsOfHops() const;
  HopView ViewOfHop(int hop, LossKind kind, bool lossStart, bool withSamples) const;

  std::vector<HopRounds> hops_;
  std::optional<int> destinationHop_;
  std::string destinationAddress_;
  bool seeking_ = false;
  int destinationLostInARow_ = 0;
  std::deque<PathChange> changes_;
  std::size_t maxPathChanges_;
  std::uint64_t changesTotal_ = 0;
  bool pathChanges_ = true;
  int lastUnprobed_ = 0;  // the highest hop that could not be probed, 0: none
};

}  // namespace rounds
