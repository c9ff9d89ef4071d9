/*
 * Decides from lost and settled counts whether a hop's loss belongs to the path or to the router
 * at that hop. ClassifyLoss tests each lossy hop against the later hops that answered, using
 * thresholds that OneSidedZ derives from the permitted error shares. PathLossStarts then takes the
 * same counts with the resulting kinds and marks where a stretch of path loss begins.
 */
#include "trace/rounds/LossKind.h"

#include <algorithm>
#include <cmath>

namespace rounds {

std::string_view LossKindName(LossKind kind) {
  switch (kind) {
    case LossKind::Router:
      return "router";
    case LossKind::Path:
      return "path";
    case LossKind::Undetermined:
      return "undetermined";
    case LossKind::None:
      break;
  }
  return "none";
}

double OneSidedZ(double share) {
  // The upper tail of the normal distribution, 0.5 erfc(z / sqrt 2), falls
  // as z grows: halve the interval until it is tight.
  double low = 0;
  // Eighty halvings shrink an interval of 40 below what a double can resolve. For share 0.01 the
  // tail at 2.5 is about 0.006, so high drops to 2.5; at 1.25 it is about 0.106, so low rises,
  // closing in on 2.326.
  double high = 40;
  for (int i = 0; i < 80; ++i) {
    const double mid = (low + high) / 2;
    if (0.5 * std::erfc(mid / std::sqrt(2.0)) > share)
      low = mid;
    else
      high = mid;
  }
  return (low + high) / 2;
}

namespace {

// The z for m later hops, worked out once for every m a run can have.
double ZForLaterHops(std::size_t later) {
  // Built on the first call only; entry 0 is a filler, as ClassifyLoss settles the case of no
  // later hop itself.
  static const std::vector<double> table = [] {
    std::vector<double> z(256);
    for (std::size_t m = 1; m < z.size(); ++m) z[m] = OneSidedZ(kWrongRouterShare / static_cast<double>(m));
    return z;
  }();
  return later < table.size() ? table[later] : OneSidedZ(kWrongRouterShare / static_cast<double>(later));
}

// Whether later's share of lost requests is clearly below hop's.
bool ClearlyLess(const LossCounts& later, const LossCounts& hop, double z) {
  const double n = static_cast<double>(hop.settled);
  const double nk = static_cast<double>(later.settled);
  const double l = static_cast<double>(hop.lost);
  const double lk = static_cast<double>(later.lost);
  const double pooled = (l + lk) / (n + nk);
  // With 30 of 100 lost here and 0 of 100 later, pooled is 0.15 and error about 0.05; at z 2.33
  // the difference of 0.3 clears 0.12. Both settled counts must be above zero.
  const double error = std::sqrt(pooled * (1 - pooled) * (1 / n + 1 / nk));
  return l / n - lk / nk > z * error;
}

// Whether most of hop's share of lost requests clearly continues at later:
// later's share above half of hop's.
bool MostContinues(const LossCounts& later, const LossCounts& hop, double z) {
  const double share = static_cast<double>(hop.lost) / static_cast<double>(hop.settled);
  const double laterShare = static_cast<double>(later.lost) / static_cast<double>(later.settled);
  // Halving a share quarters its variance, hence the 4. With 30 of 100 lost at both hops, 0.3 -
  // 0.15 = 0.15 exceeds 2.33 x 0.051 = 0.12, so the loss continues.
  const double variance = laterShare * (1 - laterShare) / static_cast<double>(later.settled) +
                          share * (1 - share) / static_cast<double>(hop.settled) / 4;
  return laterShare - share / 2 > z * std::sqrt(variance);
}

// Requiring settled requests also keeps the divisions by later.settled finite.
bool Compared(const LossCounts& later) { return later.answered && later.settled > 0; }

}  // namespace

std::vector<LossKind> ClassifyLoss(std::span<const LossCounts> hops) {
  static const double continuesZ = OneSidedZ(kWrongPathShare);
  std::vector<LossKind> kinds(hops.size(), LossKind::None);
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const LossCounts& hop = hops[i];
    if (hop.lost == 0 || hop.settled == 0) continue;
    const auto later = static_cast<std::size_t>(
        std::count_if(hops.begin() + static_cast<std::ptrdiff_t>(i) + 1, hops.end(), Compared));
    if (later == 0) {
      kinds[i] = LossKind::Path;
      continue;
    }
    const double z = ZForLaterHops(later);
    bool clearlyLess = false;
    bool continues = true;
    // One clearly better later hop is enough for Router, so the search stops there; Path needs
    // every compared hop to agree.
    for (std::size_t k = i + 1; k < hops.size() && !clearlyLess; ++k) {
      if (!Compared(hops[k])) continue;
      clearlyLess = ClearlyLess(hops[k], hop, z);
      continues = continues && MostContinues(hops[k], hop, continuesZ);
    }
    kinds[i] = clearlyLess ? LossKind::Router : continues ? LossKind::Path : LossKind::Undetermined;
  }
  return kinds;
}

std::vector<bool> PathLossStarts(std::span<const LossCounts> hops, std::span<const LossKind> kinds) {
  std::vector<bool> starts(kinds.size(), false);
  bool onPathLoss = false;
  for (std::size_t i = 0; i < kinds.size() && i < hops.size(); ++i) {
    if (kinds[i] == LossKind::Path) {
      starts[i] = !onPathLoss;
      onPathLoss = true;
    } else if (hops[i].answered && hops[i].settled > 0 && hops[i].lost == 0) {
      // Path, Router, Path marks only the first hop, while Path, a hop that answered without loss,
      // Path marks both Path hops.
      onPathLoss = false;
    }
  }
  return starts;
}

}  // namespace rounds
