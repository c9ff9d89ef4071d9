// Name resolution and address texts with the results of the classic sockets
// interface: per-process start-up counting, the calling thread's last error, and
// host entries and dotted texts kept in storage that belongs to the calling
// thread (valid until that thread's next call of the same kind).
//
// Everything lives in namespace platform and never interposes on the C
// library's functions of the same names.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace platform {

struct WSADATA {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};

// Resolver error codes left as the thread's last error by gethostbyname.
enum : int {
  WSAHOST_NOT_FOUND = 11001,  // no such name
  WSATRY_AGAIN = 11002,       // temporary failure
  WSANO_RECOVERY = 11003,     // non-recoverable failure
  WSANO_DATA = 11004,         // the name exists but has no IPv4 address
  WSANOTINITIALISED = 10093,
  WSAVERNOTSUPPORTED = 10092,
};

// 0 when started; counted per process, ended by as many WSACleanup calls.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data) noexcept;
int WSACleanup() noexcept;
// The calling thread's last error (shared with the ICMP helper).
int WSAGetLastError() noexcept;

// The address of a dotted text in network byte order, INADDR_NONE for any text
// that is not a dotted address (and for 255.255.255.255).
std::uint32_t inet_addr(const char* text) noexcept;
// The dotted text of an address, in storage of the calling thread.
const char* inet_ntoa(in_addr address) noexcept;

// The official name and first IPv4 address of a name, or null with the thread's
// last error set to one of the resolver codes above.
const hostent* gethostbyname(const char* name) noexcept;
// The official name of an IPv4 address (4 bytes, AF_INET), or null.
const hostent* gethostbyaddr(const void* address, int length, int type) noexcept;

// IPv6, in the shapes of getaddrinfo and getnameinfo (reentrant, so the
// results are the caller's own). 0 and the canonical name (the name itself
// when there is none) and first IPv6 address of `name`, or one of the resolver
// codes above, which is also left as the thread's last error.
int GetAddrInfo6(const std::string& name, std::string& official, sockaddr_in6& address) noexcept;
// True and the host name of the address, or false.
bool GetNameInfo6(const sockaddr_in6& address, std::string& name) noexcept;
// An IPv6 literal, also in brackets ("[2001:db8::1]") and with a zone
// ("fe80::1%eth0", the interface's name or number): true and the address with
// its scope. Asks no name service.
bool ParseIpv6Literal(const std::string& text, sockaddr_in6& address) noexcept;
// The usual text of an IPv6 address (inet_ntop, compressed), with "%" and the
// interface's name (or number) after it when it has a scope.
std::string Ipv6Text(const sockaddr_in6& address);

// Where names come from. The default asks the system's name service; tests put
// a table of their own in its place.
class NameService {
 public:
  virtual ~NameService() = default;
  // 0 and the official name and first IPv4 address (network order), or one of
  // WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA.
  virtual int Forward(const std::string& name, std::string& official, std::uint32_t& address) = 0;
  // True and the host name of the address (network order), or false.
  virtual bool Reverse(std::uint32_t address, std::string& name) = 0;
  // 0 and the canonical name and first IPv6 address of a name, or one of the
  // codes above. A service that knows no IPv6 names finds none.
  virtual int Forward6(const std::string& name, std::string& official, in6_addr& address);
  // True and the host name of the IPv6 address, or false.
  virtual bool Reverse6(const in6_addr& address, std::string& name);
};

// Installs `service` (null: the system's) and returns the one it replaces. Not
// for use while other threads resolve.
NameService* SetNameService(NameService* service) noexcept;

namespace testing {
// Makes every following WSAStartup fail with `code` (0: succeed again).
void FailWSAStartup(int code) noexcept;
// Current start-up count of the process.
int StartupCount() noexcept;
}  // namespace testing

}  // namespace platform
