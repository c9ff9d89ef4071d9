// What a port probe's socket learns, read without trusting it: the error
// record the kernel queued for a UDP datagram or TCP connection request of
// ours (IP_RECVERR / IPV6_RECVERR), and whether this kernel queues such a
// record for a TCP connection request at all. Internal to the port prober
// (PortProber.h); a unit of its own so that the tests reach it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::icmp {

// What an ICMP or ICMPv6 report about a probe said: the status of its reply
// record (IcmpStatus.h) and the node that sent it (IPv4: the first 4 bytes,
// network order; IPv6: all 16).
struct PortReport {
  std::uint32_t status = 0;
  std::uint8_t sender[16] = {};
};

// The payload of the IP_RECVERR (`family` AF_INET) or IPV6_RECVERR (AF_INET6)
// control message: struct sock_extended_err and the offender's address after
// it. Nothing for an entry the kernel made itself (a local error), one of the
// other family, or one cut short.
std::optional<PortReport> ParsePortReport(int family, std::span<const std::uint8_t> extendedError);

// Whether a kernel of this release (uname's, "5.10.0-18-amd64") queues the
// router's report about a TCP connection request that is still waiting for
// its answer on the socket's error queue, which a probe without privileges
// needs: Linux 5.8 and later. An older one only fails the connection (no
// router, no address); a release that does not read as numbers counts as new.
bool KernelQueuesTcpReports(std::string_view release);

}  // namespace platform::icmp
