#include "platform/icmp/IcmpStatus.h"

#include <cerrno>

#include "platform/IcmpApi.h"
#include "platform/icmp/Icmp6Packet.h"
#include "platform/icmp/IcmpPacket.h"

namespace platform::icmp {

namespace {

// Destination unreachable codes (RFC 792, RFC 1122, RFC 1812). The four with
// a status of their own keep it; every other code goes to the nearest of them:
// what concerns a network or the route to it is "network unreachable", what
// concerns the one host (or the packet as sent to it) is "host unreachable".
//   0 net unreachable                     -> 11002 network
//   1 host unreachable                    -> 11003 host
//   2 protocol unreachable                -> 11004 protocol
//   3 port unreachable                    -> 11005 port
//   4 fragmentation needed and DF set     -> 11003 host (cannot reach it as sent)
//   5 source route failed                 -> 11002 network
//   6 destination network unknown         -> 11002 network
//   7 destination host unknown            -> 11003 host
//   8 source host isolated                -> 11003 host
//   9 network administratively prohibited -> 11002 network
//  10 host administratively prohibited    -> 11003 host
//  11 network unreachable for TOS         -> 11002 network
//  12 host unreachable for TOS            -> 11003 host
//  13 communication administratively prohibited -> 11003 host
//  14 host precedence violation           -> 11003 host
//  15 precedence cutoff in effect         -> 11003 host
//  any later code                         -> 11003 host
std::uint32_t StatusOfUnreachable(std::uint8_t code) noexcept {
  switch (code) {
    case 0:
    case 5:
    case 6:
    case 9:
    case 11:
      return IP_DEST_NET_UNREACHABLE;
    case 2:
      return IP_DEST_PROT_UNREACHABLE;
    case 3:
      return IP_DEST_PORT_UNREACHABLE;
    default:
      return IP_DEST_HOST_UNREACHABLE;
  }
}

// ICMPv6 destination unreachable codes (RFC 4443, RFC 7112), onto the same
// four statuses and by the same rule as IPv4's:
//   0 no route to destination              -> 11002 network
//   1 communication administratively prohibited -> 11003 host (as IPv4's 10, 13)
//   2 beyond scope of source address       -> 11002 network (a routing matter)
//   3 address unreachable                  -> 11003 host
//   4 port unreachable                     -> 11005 port
//   5 source address failed ingress/egress policy -> 11003 host (a prohibition)
//   6 reject route to destination          -> 11002 network
//   7 error in source routing header       -> 11002 network (as IPv4's 5)
//   8 headers too long                     -> 11003 host (cannot reach it as sent)
//   any later code                         -> 11003 host
std::uint32_t StatusOfUnreachable6(std::uint8_t code) noexcept {
  switch (code) {
    case 0:
    case 2:
    case 6:
    case 7:
      return IP_DEST_NO_ROUTE;
    case 4:
      return IP_DEST_PORT_UNREACHABLE;
    default:
      return IP_DEST_ADDR_UNREACHABLE;
  }
}

}  // namespace

// ICMPv6: echo reply 0; hop limit exceeded in transit (code 0) 11013, fragment
// reassembly time exceeded (code 1) 11014; destination unreachable as above;
// packet too big 11009; parameter problem (any code) 11015; everything else
// 11050.
std::uint32_t StatusOfAnswer6(std::uint8_t type, std::uint8_t code) noexcept {
  switch (type) {
    case kIcmp6EchoReply:
      return IP_SUCCESS;
    case kIcmp6DestUnreachable:
      return StatusOfUnreachable6(code);
    case kIcmp6PacketTooBig:
      return IP_PACKET_TOO_BIG;
    case kIcmp6TimeExceeded:
      if (code == 0) return IP_HOP_LIMIT_EXCEEDED;
      if (code == 1) return IP_REASSEMBLY_TIME_EXCEEDED;
      return IP_GENERAL_FAILURE;
    case kIcmp6ParameterProblem:
      return IP_PARAM_PROBLEM;
    default:
      return IP_GENERAL_FAILURE;
  }
}

// Echo reply 0; time exceeded in transit (code 0) 11013, in reassembly
// (code 1) 11014; destination unreachable as above; parameter problem (any
// code) 11015; source quench 11016; everything else, a time exceeded code
// without a meaning included, 11050.
std::uint32_t StatusOfAnswer(std::uint8_t type, std::uint8_t code) noexcept {
  switch (type) {
    case kIcmpEchoReply:
      return IP_SUCCESS;
    case kIcmpDestUnreachable:
      return StatusOfUnreachable(code);
    case kIcmpTimeExceeded:
      if (code == 0) return IP_TTL_EXPIRED_TRANSIT;
      if (code == 1) return IP_TTL_EXPIRED_REASSEM;
      return IP_GENERAL_FAILURE;
    case kIcmpParameterProblem:
      return IP_PARAM_PROBLEM;
    case kIcmpSourceQuench:
      return IP_SOURCE_QUENCH;
    default:
      return IP_GENERAL_FAILURE;
  }
}

// System errors of sendto and the socket options:
//   ENETUNREACH                   -> 11002 no route to the network
//   EHOSTUNREACH, EHOSTDOWN       -> 11003 the host (or its neighbour entry) failed
//   EMSGSIZE                      -> 11009 larger than the path allows (DF) or than IP can carry
//   ENOBUFS, ENOMEM, EAGAIN, EMFILE, ENFILE -> 11006 out of buffers or descriptors
//   EINVAL                        -> 11011 a request the kernel refuses as malformed (a TTL of 0, say)
//   EACCES                        -> 11018 a destination we may not send to (broadcast, a prohibit route)
//   EADDRNOTAVAIL                 -> 11018 no source address for the destination
//   anything else (EPERM from a firewall, say) -> 11050
std::uint32_t StatusOfSystemError(int err) noexcept {
  switch (err) {
    case ENETUNREACH:
      return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE:
      return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return IP_NO_RESOURCES;
    case EINVAL:
      return IP_BAD_REQ;
    case EACCES:
    case EADDRNOTAVAIL:
      return IP_BAD_DESTINATION;
    default:
      return IP_GENERAL_FAILURE;
  }
}

}  // namespace platform::icmp
