// A private network namespace for the module's tests: loopback up, nothing
// else, and gone with the process. One variant lets the datagram ICMP socket
// in and keeps raw sockets out; the other the reverse.
#pragma once

#include <cstdint>
#include <string>

namespace halvoro::test {

enum class EchoPath { Raw, Datagram };

struct TestNamespace {
  std::string error;  // empty when the namespace is ready, else why it is not
  // Raw sockets opened before CAP_NET_RAW went, for a fake peer on loopback:
  // one that reads the echo requests, one that sends crafted IP packets.
  int sniffer = -1;
  int injector = -1;
};

// Moves the calling (still single) thread into a new network namespace set up
// for `path`.
TestNamespace EnterTestNamespace(EchoPath path);

// Writes a value under /proc/sys (of the current network namespace).
bool WriteSysctl(const std::string& name, const std::string& value);
std::string ReadSysctl(const std::string& name);

// A counter of the "Icmp:" lines of /proc/net/snmp, such as "OutEchos".
std::uint64_t IcmpCounter(const std::string& name);

}  // namespace halvoro::test
