/*
 * Turns the environment variables that describe a lab into one `Facts` object and reads the
 * kernel's view of this process from /proc. The first call of `Unusable`, `Get` or `RunAllTests`
 * loads everything once; later calls share that result. A missing or malformed variable throws
 * inside the loader, and the exception's text becomes the reason that `Unusable` returns.
 * `RunAllTests` asks for that reason before any test runs, so tests can use `Get` without
 * checking. The /proc readers keep nothing and read afresh on each call.
 */
#include "LabFacts.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace lab {
namespace {

constexpr int kSkip = 77;
// The bit number of CAP_NET_RAW in the kernel's capability masks.
constexpr int kCapNetRaw = 13;

const char* Env(const std::string& key) { return std::getenv(key.c_str()); }

// A variable set to an empty string counts as missing, just like an unset one.
std::string Require(const std::string& key) {
  const char* value = Env(key);
  if (value == nullptr || *value == '\0') throw std::runtime_error(key + " is not set");
  return value;
}

int RequireInt(const std::string& key) {
  std::string text = Require(key);
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    // Covers both text without a leading number and a number beyond int's range; the message names
    // the variable, which std::stoi's own does not.
    throw std::runtime_error(key + " is not a number: " + text);
  }
}

// Unset gives an empty set, and empty items are passed over: "4,,2" gives {2, 4}. The set is
// ordered, so its first element is the lowest number.
std::set<int> IntList(const std::string& key) {
  std::set<int> values;
  const char* text = Env(key);
  std::stringstream in(text ? text : "");
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) values.insert(std::stoi(item));
  return values;
}

Facts Load() {
  Facts f;
  f.name = Require("LAB_NAME");
  f.clientNs = Require("LAB_CLIENT_NS");
  f.routers = RequireInt("LAB_ROUTERS");
  // `routers` has to be read before this loop, as it decides which numbered variables must exist.
  // They count from 1, the vectors from 0.
  for (int k = 1; k <= f.routers; ++k) {
    f.routerAddress.push_back(Require("LAB_ROUTER_" + std::to_string(k)));
    f.routerName.push_back(Require("LAB_ROUTER_NAME_" + std::to_string(k)));
  }
  f.dest = Require("LAB_DEST");
  f.destName = Require("LAB_DEST_NAME");
  f.domain = Require("LAB_DOMAIN");
  f.noReverseAddress = Require("LAB_NOREVERSE_ADDR");
  f.noSuchName = Require("LAB_NXNAME");
  f.silent = IntList("LAB_SILENT");
  f.unreachableRouter = RequireInt("LAB_UNREACHABLE_ROUTER");
  f.unreachableAddress = Require("LAB_UNREACHABLE_ADDR");
  f.noRouteRouter = RequireInt("LAB_NOROUTE_ROUTER");
  f.noRouteAddress = Require("LAB_NOROUTE_ADDR");
  f.duplicateAddress = Require("LAB_DUPLICATE_ADDR");
  f.pingGid = static_cast<gid_t>(RequireInt("LAB_PING_GID"));
  f.refusedGid = static_cast<gid_t>(RequireInt("LAB_REFUSED_GID"));
  f.client6 = Require("LAB_CLIENT6");
  for (int k = 1; k <= f.routers; ++k) f.routerAddress6.push_back(Require("LAB_ROUTER6_" + std::to_string(k)));
  f.dest6 = Require("LAB_DEST6");
  f.noReverseAddress6 = Require("LAB_NOREVERSE_ADDR6");
  const char* noName6 = Env("LAB_NONAME6_ROUTER");
  f.noName6Router = noName6 && *noName6 ? std::stoi(noName6) : 0;
  f.unreachable6Address = Require("LAB_UNREACHABLE6_ADDR");
  f.noRoute6Address = Require("LAB_NOROUTE6_ADDR");
  f.v6OnlyName = Require("LAB_V6ONLY_NAME");
  f.v6OnlyAddress = Require("LAB_V6ONLY_ADDR");
  f.asZone = Require("LAB_AS_ZONE");
  for (int k = 1; k <= f.routers; ++k) {
    f.routerAs.push_back(static_cast<std::uint32_t>(RequireInt("LAB_AS_" + std::to_string(k))));
    f.routerAsName.push_back(Require("LAB_AS_NAME_" + std::to_string(k)));
  }
  {
    // Numbers separated by white space, kept in their order because the first is the one shown.
    std::istringstream all(Require("LAB_AS_DEST_ALL"));
    for (std::uint32_t asn; all >> asn;) f.destAs.push_back(asn);
  }
  f.destAsName = Require("LAB_AS_DEST_NAME");
  const char* asTimeout = Env("LAB_AS_TIMEOUT_ROUTER");
  f.asTimeoutRouter = asTimeout && *asTimeout ? std::stoi(asTimeout) : 0;
  const char* asMalformed = Env("LAB_AS_MALFORMED_ROUTER");
  f.asMalformedRouter = asMalformed && *asMalformed ? std::stoi(asMalformed) : 0;
  const char* balancer = Env("LAB_BALANCER");
  f.balancer = balancer && *balancer ? std::stoi(balancer) : 0;
  // The twin's addresses are demanded only of a lab that has a balancer.
  if (f.balancer != 0) {
    f.twin = Require("LAB_TWIN");
    f.twin6 = Require("LAB_TWIN6");
    f.mergeTwin = Require("LAB_MERGE_TWIN");
    f.mergeTwin6 = Require("LAB_MERGE_TWIN6");
  }
  const char* firewall = Env("LAB_FIREWALL");
  f.firewall = firewall && *firewall ? std::stoi(firewall) : 0;
  for (auto [key, port] : {std::pair{"LAB_TCP_OPEN_PORT", &f.tcpOpenPort}, std::pair{"LAB_TCP_CLOSED_PORT", &f.tcpClosedPort},
                           std::pair{"LAB_UDP_PORT", &f.udpPort}}) {
    const char* text = Env(key);
    *port = text && *text ? std::stoi(text) : 0;
  }
  const char* mode = Env("LAB_UNPRIVILEGED_MODE");
  // A std::string must not be built from a null pointer, so unset becomes empty.
  f.unprivilegedMode = mode ? mode : "";
  return f;
}

// Probes go only into the lab: this process must sit in its client namespace.
bool InNamespace(const std::string& ns) {
  struct stat own {}, lab {};
  if (stat("/proc/self/ns/net", &own) != 0) return false;
  if (stat(("/run/netns/" + ns).c_str(), &lab) != 0) return false;
  // A namespace is identified by device and inode together, so the two paths may differ and still
  // mean the same one.
  return own.st_dev == lab.st_dev && own.st_ino == lab.st_ino;
}

// `facts` keeps its defaults when loading throws, so it may be read only while `unusable` is
// empty.
struct Loaded {
  Facts facts;
  std::string unusable;
};

// The static local runs its initializer once, even with several threads calling; changes to the
// environment after that go unnoticed.
const Loaded& Instance() {
  static const Loaded loaded = [] {
    Loaded l;
    if (Env("LAB_NAME") == nullptr) {
      l.unusable = "not inside a lab: run the lab tests through CTest (or `tests/lab/lab.sh exec NAME PROGRAM`), "
                   "which needs root for network namespaces";
      return l;
    }
    try {
      l.facts = Load();
    } catch (const std::exception& e) {
      l.unusable = std::string("the lab's facts are incomplete: ") + e.what();
      return l;
    }
    // Comes after loading because the namespace's name is itself one of the facts.
    if (!InNamespace(l.facts.clientNs))
      l.unusable = "this process is not in the lab's client namespace " + l.facts.clientNs;
    return l;
  }();
  return loaded;
}

// The value of `field` in the two-line table `table` of /proc/net/snmp.
std::uint64_t SnmpValue(const std::string& table, const std::string& field) {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header)) {
    // The colon keeps "Udp" from matching the "UdpLite:" lines.
    if (header.rfind(table + ":", 0) != 0) continue;
    if (!std::getline(in, values)) break;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    // Names and values pair up by position: with "Udp: InDatagrams NoPorts" above "Udp: 7 2",
    // NoPorts is 2.
    while (names >> name && numbers >> number)
      if (name == field) return std::stoull(number);
  }
  throw std::runtime_error("no " + table + " " + field + " in /proc/net/snmp");
}

}  // namespace

// `ttl` counts from 1. With 5 routers, TTL 5 reads index 4 and TTL 6 or more gives the
// destination.
std::string Facts::AnswererAt(int ttl) const {
  return ttl <= routers ? routerAddress[static_cast<std::size_t>(ttl - 1)] : dest;
}

std::string Facts::AnswererNameAt(int ttl) const {
  return ttl <= routers ? routerName[static_cast<std::size_t>(ttl - 1)] : destName;
}

std::string Facts::AnswererAt6(int ttl) const {
  return ttl <= routers ? routerAddress6[static_cast<std::size_t>(ttl - 1)] : dest6;
}

std::string Facts::AnswererNameAt6(int ttl) const {
  // 0 stands for no such router and matches no TTL, since those start at 1.
  if (ttl <= routers && ttl == noName6Router) return "";
  return AnswererNameAt(ttl);
}

std::string Unusable() { return Instance().unusable; }

const Facts& Get() { return Instance().facts; }

std::uint32_t Ipv4(const std::string& dotted) {
  in_addr address{};
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) throw std::invalid_argument("not an address: " + dotted);
  return address.s_addr;
}

std::array<std::uint8_t, 16> Ipv6(const std::string& text) {
  std::array<std::uint8_t, 16> address{};
  if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) throw std::invalid_argument("not an address: " + text);
  return address;
}

// The file is read once per counter, so the two values are not one snapshot.
Counters ReadCounters() {
  return Counters{SnmpValue("Icmp", "OutEchos"), SnmpValue("Udp", "OutDatagrams")};
}

bool HasNetRaw() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // The mask is hexadecimal and follows the 7 characters of "CapEff:". A mask of 2000 is 1 <<
    // 13, so the shift leaves 1.
    std::uint64_t effective = std::stoull(line.substr(7), nullptr, 16);
    return (effective >> kCapNetRaw) & 1;
  }
  throw std::runtime_error("no CapEff in /proc/self/status");
}

bool PingGroupAdmits(gid_t gid) {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  // Starts as an empty range. Both ends are inclusive: "100 200" admits 100 and 200, while "1 0"
  // admits no group.
  long long low = 1, high = 0;
  if (!(in >> low >> high)) throw std::runtime_error("cannot read net.ipv4.ping_group_range");
  return low <= static_cast<long long>(gid) && static_cast<long long>(gid) <= high;
}

int RunAllTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Checked ahead of RUN_ALL_TESTS, so outside a lab even a request to list the tests ends as a
  // skip.
  std::string why = Unusable();
  if (!why.empty()) {
    std::fprintf(stderr, "SKIP: %s\n", why.c_str());
    return kSkip;
  }
  return RUN_ALL_TESTS();
}

}  // namespace lab
