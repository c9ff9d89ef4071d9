// One hop over rounds: its statistics, those of every address that answered
// it (in the order first heard), the address answering now, its recent
// samples, and a path change whenever the answering address changes.
//
// Not thread-safe: one owner feeds it (the trace core, from the events of the
// hop's worker) and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/rounds/AnswerStats.h"
#include "trace/rounds/SampleRing.h"

namespace rounds {

// Recent samples kept per hop: two minutes at the default pace of one round a
// second, about a terminal's width for a history strip, and 30 hops of them
// still make a readable document. At most about 13 KiB a hop (a sample is
// 64 bytes plus an IPv6 address text), 3.3 MiB for 255 hops, reached after
// 120 rounds and never more.
inline constexpr std::size_t kRecentSamples = 120;

// Addresses whose statistics a hop keeps. With one flow per trace a hop has
// one or two; a per-packet balancer or a network answering from many
// addresses could have more, and must not make the memory grow: beyond this
// the address heard longest ago (never the current one) is dropped.
inline constexpr std::size_t kMaxResponders = 16;

struct Responder {
  std::string address;
  // sent: the answers from this address plus the requests lost while it was
  // the hop's current address (the one expected to answer them); never in
  // flight, since who will answer is not known before the answer.
  AnswerStats stats;
  std::uint64_t lastRound = 0;  // round of its latest answer
};

// The answering address of a hop changed between rounds; or, with fromHop,
// the destination now answers at `hop` instead of fromHop (both addresses are
// then the destination's).
struct PathChange {
  TimePoint time;  // when the request that showed the change was sent
  int hop = 0;
  std::uint64_t round = 0;
  std::string oldAddress;
  std::string newAddress;
  int fromHop = 0;
};

class HopRounds {
 public:
  explicit HopRounds(int hop, std::size_t recentSamples = kRecentSamples);

  int Hop() const { return hop_; }

  // A request of this round was sent at sentAt: it is in flight until its
  // outcome comes.
  void Sent(std::uint64_t round, TimePoint sentAt);
  // The request of this round was answered after rttMs by address. Gives the
  // path change when an address other than the current one answered a round
  // not older than the current one's (a late answer of an older round does
  // not take the hop back). An outcome without Sent counts as sent as well.
  std::optional<PathChange> Answered(std::uint64_t round, TimePoint sentAt, double rttMs, std::string_view address);
  // The request of this round timed out or failed.
  void Lost(std::uint64_t round, TimePoint sentAt);

  const AnswerStats& Stats() const { return stats_; }
  // In the order first heard.
  const std::vector<Responder>& Responders() const { return responders_; }
  std::uint64_t RespondersDropped() const { return respondersDropped_; }
  // The address that answered the latest round answered; empty before any.
  const std::string& CurrentAddress() const { return current_; }
  const SampleRing& Recent() const { return recent_; }

 private:
  void Settle();
  Responder& ResponderFor(std::string_view address);

  int hop_;
  AnswerStats stats_;
  std::vector<Responder> responders_;
  std::uint64_t respondersDropped_ = 0;
  std::string current_;
  std::uint64_t currentRound_ = 0;
  SampleRing recent_;
};

}  // namespace rounds
