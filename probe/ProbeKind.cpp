/*
 * Maps a probe's protocol to its destination port, its name and its IP protocol number. The
 * switches have no default label, and the return after each one covers a value outside the
 * enumeration.
 */
#include "probe/ProbeKind.h"

#include <netinet/in.h>

std::uint16_t ProbeKind::Port() const {
  switch (protocol) {
    case ProbeProtocol::Echo:
      return 0;
    case ProbeProtocol::Udp:
      return port != 0 ? port : kDefaultUdpPort;
    case ProbeProtocol::Tcp:
      return port != 0 ? port : kDefaultTcpPort;
  }
  return 0;
}

std::string ProtocolName(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::Echo:
      return "icmp";
    case ProbeProtocol::Udp:
      return "udp";
    case ProbeProtocol::Tcp:
      return "tcp";
  }
  return "icmp";
}

// The inverse of ProtocolName. The match is exact, so "UDP" or an empty name gives nothing.
std::optional<ProbeProtocol> ProtocolOfName(const std::string& name) {
  if (name == "icmp") return ProbeProtocol::Echo;
  if (name == "udp") return ProbeProtocol::Udp;
  if (name == "tcp") return ProbeProtocol::Tcp;
  return std::nullopt;
}

int IpProtocolOf(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::Udp:
      return IPPROTO_UDP;
    case ProbeProtocol::Tcp:
      return IPPROTO_TCP;
    case ProbeProtocol::Echo:
      break;
  }
  return 0;
}
