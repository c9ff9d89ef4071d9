// A pass-through ICMP helper for the benchmark: it hands every request to the
// real helper and checks each answer against the node that ought to give it,
// by the request's TTL. The benchmark links it and points the echo client's
// module file name at it, so both sides share its tally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchhelper {

// Loads the real helper. Empty on success, else the loader's message.
std::string LoadRealHelper(const std::string& fileName);

// The route: routers[k - 1] answers TTL k; the destination answers every TTL
// beyond the last router. Addresses in network byte order. Set it before any
// request is sent.
void ExpectRoute(std::vector<std::uint32_t> routers, std::uint32_t destination);

struct Tally {
  std::uint64_t requests = 0;  // IcmpSendEcho calls
  std::uint64_t answers = 0;   // calls that returned a reply record
  std::uint64_t lost = 0;      // calls that returned none
  std::uint64_t wrong = 0;     // answers from a node other than the expected one
  // The first wrong answer, for the report.
  std::uint8_t firstWrongTtl = 0;
  std::uint32_t firstWrongFrom = 0;
  std::uint32_t firstWrongExpected = 0;
};
Tally GetTally();
void ResetTally();

// The file of this module.
std::string ModulePath();

}  // namespace benchhelper
