// What a lab test knows of the lab it runs in: the facts that `lab.sh exec`
// puts in the environment, and the kernel's counters of the client namespace.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lab {

struct Facts {
  std::string name;
  std::string clientNs;
  int routers = 0;
  std::vector<std::string> routerAddress;  // [k - 1]: router k, the side facing the client
  std::vector<std::string> routerName;     // [k - 1]: router k's host name
  std::string dest;
  std::string destName;
  std::string domain;            // of every name the lab's name service knows
  std::string noReverseAddress;  // an address of the lab without a reverse name
  std::string noSuchName;        // a name the lab's name service does not know
  std::set<int> silent;          // routers that send no time-exceeded
  int unreachableRouter = 0;     // reports LAB_UNREACHABLE_ADDR as host unreachable
  std::string unreachableAddress;
  int noRouteRouter = 0;  // reports LAB_NOROUTE_ADDR as network unreachable
  std::string noRouteAddress;
  std::string duplicateAddress;  // the destination answers each echo to it twice
  gid_t pingGid = 0;     // the group that ping_group_range admits
  gid_t refusedGid = 0;  // a group outside it
  std::string unprivilegedMode;  // "admitted", "refused" or empty (root)
  // Who runs the lab: its IP-to-AS zone on the lab's name service.
  std::string asZone;
  std::vector<std::uint32_t> routerAs;  // [k - 1]: router k's AS
  std::vector<std::string> routerAsName;
  std::vector<std::uint32_t> destAs;  // the destination's origins, the first one shown
  std::string destAsName;
  int asTimeoutRouter = 0;    // its look-ups get no answer (0: none)
  int asMalformedRouter = 0;  // its origin records are malformed (0: none)

  // IPv6: every link is dual-stack.
  std::string client6;
  std::vector<std::string> routerAddress6;  // [k - 1]: router k, the side facing the client
  std::string dest6;
  std::string noReverseAddress6;  // an IPv6 address of the lab without a reverse name
  int noName6Router = 0;          // router whose IPv6 address has no reverse name, or 0
  std::string unreachable6Address;  // "no route" unreachable from unreachableRouter
  std::string noRoute6Address;      // "no route" unreachable from noRouteRouter
  std::string v6OnlyName;           // a name with an AAAA record and no A record
  std::string v6OnlyAddress;        // its address, the destination's second

  // The per-flow load balancer (lab.sh --balance K), or 0 for none: router
  // `balancer` sends each request to router balancer+1 or to its twin, and
  // router balancer+2 answers from the side of the branch it came by.
  int balancer = 0;
  std::string twin, twin6;            // the twin, answering TTL balancer+1
  std::string mergeTwin, mergeTwin6;  // router balancer+2 on the twin's branch

  // The firewall (lab.sh --firewall K), or 0 for none: router `firewall`
  // forwards no echo request, the destination answers none, serves TCP on
  // tcpOpenPort, refuses tcpClosedPort, answers UDP to udpPort with port
  // unreachable.
  int firewall = 0;
  int tcpOpenPort = 0, tcpClosedPort = 0, udpPort = 0;

  bool IsSilent(int router) const { return silent.count(router) != 0; }
  // The address that answers an echo request to the destination sent with
  // `ttl`: router ttl's, or the destination's beyond the last router.
  std::string AnswererAt(int ttl) const;
  // The host name of the same node.
  std::string AnswererNameAt(int ttl) const;
  // The same over IPv6 (the name empty where the lab gives the address none).
  std::string AnswererAt6(int ttl) const;
  std::string AnswererNameAt6(int ttl) const;
};

// Why the lab's facts cannot be used here (empty when they can): not started
// through lab.sh, a fact missing, or not inside the lab's client namespace.
std::string Unusable();
// The facts; only valid when Unusable() is empty.
const Facts& Get();

// An address text in network byte order.
std::uint32_t Ipv4(const std::string& dotted);
// An IPv6 address text as its 16 bytes.
std::array<std::uint8_t, 16> Ipv6(const std::string& text);

// Counters of this namespace's IP stack (/proc/net/snmp).
struct Counters {
  std::uint64_t icmpOutEchos = 0;     // echo requests sent
  std::uint64_t udpOutDatagrams = 0;  // name service queries and their answers
};
Counters ReadCounters();

// True when this process may open raw sockets.
bool HasNetRaw();
// True when net.ipv4.ping_group_range admits `gid`.
bool PingGroupAdmits(gid_t gid);

// Runs gtest unless the lab cannot be used, in which case it says why and
// returns 77, the code the lab's CTest entries take for a skip.
int RunAllTests(int argc, char** argv);

}  // namespace lab
