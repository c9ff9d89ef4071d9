// What a look-up learned of an address, and how a hop line shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asinfo {

struct AsAnswer {
  enum class Kind {
    Found,    // the origin is known (the name may not be)
    Private,  // an address of a range without a public origin
    Unknown,  // no answer in time, no such record, or a malformed one
  };
  Kind kind = Kind::Unknown;
  std::vector<std::uint32_t> asns;  // the first is the one shown
  std::string prefix;
  std::string country;
  std::string registry;
  std::string name;
};

// What a hop line ends with: " [AS13335 CLOUDFLARENET]", " [AS13335]" when the
// name is unknown, " [private]" or " [AS?]".
std::string HopSuffix(const AsAnswer& answer);

}  // namespace asinfo
