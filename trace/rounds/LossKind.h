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
// tells nothing of the path):
//   none    l = 0;
//   path    l > 0, and there is no later hop (h is the destination's hop, or
//           the last that answered), or some later hop lost too and none lost
//           clearly less than h: l/n - l_k/n_k <= z x sqrt(p(1-p)(1/n + 1/n_k))
//           for every k, p = (l + l_k) / (n + n_k) (two shares compared,
//           one-sided), with z such that all m comparisons together wrongly
//           find "clearly less" at most 1 % of the time (Bonferroni: 1 % / m
//           each, so z = 2.33 for one later hop, 3.29 for 20);
//   router  otherwise: no later hop lost anything (the loss does not continue:
//           they and the destination answer), or one lost clearly less.
// While the evidence is thin the loss counts as the path's (a hop is called a
// router that declines to answer once a later hop shows it), except when the
// later hops lost nothing at all.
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

enum class LossKind { None, Router, Path };

// "none", "router" or "path", as the reports write it.
std::string_view LossKindName(LossKind kind);

struct LossCounts {
  std::uint64_t settled = 0;
  std::uint64_t lost = 0;
  bool answered = false;  // at least one answer ever
};

// The share of all of a hop's comparisons that may wrongly find a later hop's
// loss clearly less, when the loss is in fact the path's.
inline constexpr double kWrongRouterShare = 0.01;

// The z of a one-sided test at level share (0.01 gives 2.326).
double OneSidedZ(double share);

// hops[0] is hop 1; the last is the destination's hop when it is known (the
// hops beyond it are the destination again and are left out by the caller).
std::vector<LossKind> ClassifyLoss(std::span<const LossCounts> hops);

}  // namespace rounds
