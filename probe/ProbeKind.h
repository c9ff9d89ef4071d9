// What a trace probes with: ICMP echo requests (as ever), UDP datagrams or
// TCP connection requests to one port of the destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class ProbeProtocol { Echo, Udp, Tcp };

struct ProbeKind {
  // The destination port when none is given, as the Linux traceroute has it.
  static constexpr std::uint16_t kDefaultTcpPort = 80;
  static constexpr std::uint16_t kDefaultUdpPort = 33434;

  ProbeProtocol protocol = ProbeProtocol::Echo;
  std::uint16_t port = 0;  // 0: the protocol's default; unused for echo

  // The port the probes go to (0 for echo).
  std::uint16_t Port() const;
  bool IsEcho() const { return protocol == ProbeProtocol::Echo; }
  friend bool operator==(const ProbeKind&, const ProbeKind&) = default;
};

// "icmp", "udp", "tcp": the names the options and the reports use.
std::string ProtocolName(ProbeProtocol protocol);
std::optional<ProbeProtocol> ProtocolOfName(const std::string& name);
// The IPPROTO_ number of a UDP or TCP probe (0 for echo).
int IpProtocolOf(ProbeProtocol protocol);
