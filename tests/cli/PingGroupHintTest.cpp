// The hint for a user whose groups the kernel's ping group range refuses.
#include "cli/PingGroupHint.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
  const char* range;
  std::vector<gid_t> groups;
  bool admits;
};

TEST(PingGroupHint, RangeAdmitsAGroupBetweenItsBounds) {
  const RangeCase cases[] = {
      {"1\t0\n", {0, 1, 1000}, false},           // the kernel's default: nobody
      {"0\t2147483647\n", {0}, true},            // systemd's: everybody
      {"0 2147483647", {4294967294u}, false},
      {"65534\t65534\n", {65533}, false},
      {"65534\t65534\n", {65533, 65534}, true},  // a supplementary group counts
      {"100 200", {100}, true},
      {"100 200", {200}, true},
      {"100 200", {99, 201}, false},
      {"100 200", {}, false},
      // Not a range: nothing is known to be refused.
      {"", {5}, true},
      {"100", {5}, true},
      {"100 200 300", {5}, true},
      {"-1 200", {5}, true},
      {"a b", {5}, true},
  };
  for (const RangeCase& c : cases) {
    EXPECT_EQ(cli::PingGroupRangeAdmits(c.range, c.groups), c.admits) << '"' << c.range << '"';
  }
}

TEST(PingGroupHint, NamesTheRangeAndTheCommandThatWidensIt) {
  EXPECT_EQ(cli::PingGroupHint("halvoro-trace", "1\t0\n", {1000}),
            "halvoro-trace: the kernel admits none of your groups to ICMP datagram sockets"
            " (net.ipv4.ping_group_range is \"1 0\"); allow every group with:"
            " sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"");
  EXPECT_EQ(cli::PingGroupHint("halvoro-trace", "0\t2147483647\n", {1000}), "");
}

}  // namespace
