/*
 * Moves the calling thread into a fresh network namespace in which only one kind of ICMP socket
 * can be opened, and reads or writes kernel settings and counters under /proc. Enter works in a
 * fixed order: namespace, loopback, the two peer sockets, then the group range and, on the
 * datagram path, the loss of CAP_NET_RAW. It finishes by trying both socket types, so an empty
 * error means the restriction was seen to hold. The first step that fails ends the set-up, and its
 * text becomes TestNamespace::error.
 */
#include "tests/platform/icmp/TestNamespace.h"

#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace halvoro::test {

namespace {

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failing call and this one.
std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string BringLoopbackUp() {
  int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
    error = Failed("SIOCGIFFLAGS lo");
  } else {
    // SIOCSIFFLAGS replaces the whole flag word, so IFF_UP is added to the flags just read; the
    // others stay as they were.
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) error = Failed("SIOCSIFFLAGS lo");
  }
  close(fd);
  return error;
}

// Takes CAP_NET_RAW out of the thread's capability sets and its bounding set,
// as for a user who may not open raw sockets.
std::string DropNetRaw() {
  if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0) return Failed("PR_CAPBSET_DROP");
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the capability interface uses two 32-bit words per set, hence two elements.
  // CAP_NET_RAW is 13, which gives word 0, bit 13.
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return Failed("capget");
  std::uint32_t const bit = 1u << (CAP_NET_RAW % 32);
  auto& word = data[CAP_NET_RAW / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) return Failed("capset");
  return {};
}

// Whether a socket of this type can be opened now; errno tells why not.
bool CanOpen(int type) {
  int const fd = socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

bool WriteSysctl(const std::string& name, const std::string& value) {
  std::ofstream out("/proc/sys/" + name);
  out << value << '\n';
  // The stream buffers the text, so a value the kernel refuses may show only when close flushes
  // it. The state is therefore tested after close, not before.
  out.close();
  return static_cast<bool>(out);
}

std::string ReadSysctl(const std::string& name) {
  std::ifstream in("/proc/sys/" + name);
  std::string value;
  std::getline(in, value);
  return value;
}

// The file holds two "Icmp: " lines, names first and values second, matched by position: "InMsgs
// InErrors" over "5 0" gives 0 for InErrors. The colon and space in the prefix keep "IcmpMsg:"
// lines out. UINT64_MAX stands for a counter that was not found.
std::uint64_t IcmpCounter(const std::string& name) {
  std::ifstream in("/proc/net/snmp");
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    if (line.rfind("Icmp: ", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    if (names.empty()) {
      for (std::string f; fields >> f;) names.push_back(f);
      continue;
    }
    std::uint64_t value = 0;
    for (const auto& n : names) {
      if (!(fields >> value)) break;
      if (n == name) return value;
    }
  }
  return UINT64_MAX;
}

static std::string Enter(EchoPath path, TestNamespace& ns) {
  if (geteuid() != 0) return "needs root to create a network namespace";
  if (unshare(CLONE_NEWNET) != 0) return Failed("unshare(CLONE_NEWNET)");
  if (auto error = BringLoopbackUp(); !error.empty()) return error;
  ns.sniffer = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (ns.sniffer < 0) return Failed("raw ICMP socket of the fake peer");
  // IPPROTO_RAW implies IP_HDRINCL: whoever sends here supplies the IP header too.
  ns.injector = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (ns.injector < 0) return Failed("raw IP socket of the fake peer");
  // Both peer sockets must exist by now, as DropNetRaw takes away the right to open them but
  // leaves open descriptors usable.
  if (path == EchoPath::Datagram) {
    if (!WriteSysctl("net/ipv4/ping_group_range", "0 2147483647")) return Failed("ping_group_range");
    if (auto error = DropNetRaw(); !error.empty()) return error;
    if (CanOpen(SOCK_RAW)) return "a raw ICMP socket can still be opened";
    if (!CanOpen(SOCK_DGRAM)) return Failed("datagram ICMP socket");
  } else {
    // A range whose lower end exceeds its upper end holds no group, so datagram ICMP sockets are
    // refused even to root.
    if (!WriteSysctl("net/ipv4/ping_group_range", "1 0")) return Failed("ping_group_range");
    if (CanOpen(SOCK_DGRAM)) return "a datagram ICMP socket can still be opened";
    if (!CanOpen(SOCK_RAW)) return Failed("raw ICMP socket");
  }
  return {};
}

TestNamespace EnterTestNamespace(EchoPath path) {
  TestNamespace ns;
  ns.error = Enter(path, ns);
  return ns;
}

}  // namespace halvoro::test
