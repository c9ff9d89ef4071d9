#include "trace/rounds/LossKind.h"

#include <cmath>

namespace rounds {

std::string_view LossKindName(LossKind kind) {
  switch (kind) {
    case LossKind::Router:
      return "router";
    case LossKind::Path:
      return "path";
    case LossKind::None:
      break;
  }
  return "none";
}

double OneSidedZ(double share) {
  // The upper tail of the normal distribution, 0.5 erfc(z / sqrt 2), falls
  // as z grows: halve the interval until it is tight.
  double low = 0;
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
  const double error = std::sqrt(pooled * (1 - pooled) * (1 / n + 1 / nk));
  return l / n - lk / nk > z * error;
}

}  // namespace

std::vector<LossKind> ClassifyLoss(std::span<const LossCounts> hops) {
  std::vector<LossKind> kinds(hops.size(), LossKind::None);
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const LossCounts& hop = hops[i];
    if (hop.lost == 0 || hop.settled == 0) continue;
    std::size_t later = 0;
    bool laterLost = false;
    for (std::size_t k = i + 1; k < hops.size(); ++k) {
      if (!hops[k].answered || hops[k].settled == 0) continue;
      ++later;
      laterLost = laterLost || hops[k].lost > 0;
    }
    if (later == 0) {
      kinds[i] = LossKind::Path;
      continue;
    }
    if (!laterLost) {
      kinds[i] = LossKind::Router;
      continue;
    }
    const double z = ZForLaterHops(later);
    bool clearlyLess = false;
    for (std::size_t k = i + 1; k < hops.size() && !clearlyLess; ++k)
      if (hops[k].answered && hops[k].settled > 0) clearlyLess = ClearlyLess(hops[k], hop, z);
    kinds[i] = clearlyLess ? LossKind::Router : LossKind::Path;
  }
  return kinds;
}

}  // namespace rounds
