// The flows a hop's echo requests travel on. Routers that balance load per
// flow send the requests of one flow value the same way; so requests that share
// one see one path, and requests on flows of their own see every branch.
#pragma once

#include <cstdint>

struct HopFlow {
  enum class Mode {
    One,        // every query on `Value`: the path of one flow
    EachQuery,  // each query on a flow of its own, derived from `Value`
  };

  // A flow value at random, never 0.
  static std::uint32_t Draw();

  // The flow value of query `query` (counted from 0). In EachQuery mode the
  // queries of a hop get distinct values, which differ in their identifier and
  // sequence sum (up to 65535 queries) and in their IPv6 label, and query q of
  // every hop gets the same one, so that each flow is followed hop by hop.
  std::uint32_t OfQuery(std::int32_t query) const;

  std::uint32_t Value = 0;  // 0: none chosen (a hop worker then draws one)
  Mode FlowMode = Mode::One;
};
