// Whose loss it is: the path's, or a router's that only declines to answer.
//
// Each probe of a hop is a packet of its own, and with one flow per trace the
// probes of every hop cross the same links. Loss on a link before hop h then
// takes the same share of the probes of h and of every hop after it, the
// destination included; a router that declines to answer (most often its ICMP
// rate limit) loses only its own hop's answers, and the later hops answer.
//
// The rule, per hop h (its settled requests n, of them lost l), comparing it
// with each later hop k (settled n_k, lost l_k): the hops after h, up to the
// destination's hop, that answered at least once (a hop that never answered
// tells nothing of the path). Two one-sided tests of the two shares, each
// wrong at most 1 % of the time, decide it:
//   none          l = 0;
//   path          l > 0 and there is no later hop (h is the destination's
//                 hop, or the last that answered): nothing to compare with;
//   router        some later hop lost clearly less than h:
//                 l/n - l_k/n_k > z_m x sqrt(p(1-p)(1/n + 1/n_k)), p the pooled
//                 share (l + l_k) / (n + n_k), with z_m such that all m
//                 comparisons together wrongly find "clearly less" at most 1 %
//                 of the time (Bonferroni: 1 % / m each, so z = 2.33 for one
//                 later hop, 3.29 for 20);
//   path          otherwise, when at every later hop most of h's loss clearly
//                 continues: l_k/n_k - l/(2n) > z_1 x sqrt(s_k + s/4), s_k and
//                 s the variances l_k/n_k (1 - l_k/n_k) / n_k and l/n (1 - l/n)
//                 / n (every comparison must find it, so each is wrong at most
//                 1 % of the time, z_1 = 2.33);
//   undetermined  otherwise: neither is shown yet. A router that declines
//                 30 % of its answers before a hop that loses nothing reads so
//                 for some 20 rounds, loss of 30 % on the path for 60 to 100.
//
// A hop where loss on the path starts and that also declines some answers
// itself is "router" when its own share is clearly above what continues; the
// path's share then shows at the later hops as "path".
//
// Not a per-round comparison: whether hop h+1 answered in round r says
// nothing of hop h's probe of that round when drops are independent (a
// congested or lossy link drops each packet on its own), so that would call
// most path loss a router's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rounds {

enum class LossKind { None, Router, Path, Undetermined };

// "none", "router", "path" or "undetermined", as the reports write it.
std::string_view LossKindName(LossKind kind);

struct LossCounts {
  std::uint64_t settled = 0;
  std::uint64_t lost = 0;
  bool answered = false;  // at least one answer ever
};

// Every kind, in the order of the enumeration.
inline constexpr LossKind kLossKinds[] = {LossKind::None, LossKind::Router, LossKind::Path, LossKind::Undetermined};

// The share of all of a hop's comparisons that may wrongly find a later hop's
// loss clearly less, when the loss is in fact the path's; and the share of
// the runs in which a router's loss may wrongly be found to continue.
inline constexpr double kWrongRouterShare = 0.01;
inline constexpr double kWrongPathShare = 0.01;

// The z of a one-sided test at level share (0.01 gives 2.326).
double OneSidedZ(double share);

// hops[0] is hop 1; the last is the destination's hop when it is known (the
// hops beyond it are the destination again and are left out by the caller).
std::vector<LossKind> ClassifyLoss(std::span<const LossCounts> hops);

// Where loss on the path starts: the hops (of the same span, with their kinds)
// that begin a stretch of "path" hops. A stretch ends only at a hop that
// answered and lost nothing; a hop between whose loss is the router's or not
// yet known, or that never answered, neither ends it nor starts one. Every
// hop of the stretch keeps its kind; only its first is marked.
std::vector<bool> PathLossStarts(std::span<const LossCounts> hops, std::span<const LossKind> kinds);

}  // namespace rounds
