// Why the kernel refuses this user ICMP datagram sockets, and how to allow
// them: the hint the terminal program adds when no echo client can be made.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

// Whether `range`, as /proc/sys/net/ipv4/ping_group_range reads ("LOW HIGH"),
// admits any of `groups`. A text that is not such a range admits everything:
// nothing is then known to be refused.
bool PingGroupRangeAdmits(const std::string& range, const std::vector<gid_t>& groups);

// The hint (one line, without the newline) when `range` refuses every one of
// `groups`, else empty.
std::string PingGroupHint(const std::string& program, const std::string& range,
                          const std::vector<gid_t>& groups);

// The same for this process: its network namespace's range, its effective and
// supplementary groups.
std::string PingGroupHintHere(const std::string& program);

}  // namespace cli
