// Name resolution and address texts with the results of the classic sockets
// interface, over the reentrant resolver calls of the C library.
#include "platform/WinSock.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/Kernel.h"

namespace platform {

namespace {

constexpr int kSocketError = -1;
constexpr int kFaultError = 10014;             // WSAEFAULT: a bad pointer or length
constexpr int kFamilyNotSupported = 10047;     // WSAEAFNOSUPPORT
constexpr std::uint16_t kLowestVersion = 0x0101;
constexpr std::uint16_t kHighestVersion = 0x0202;

std::atomic<int> startups{0};
std::atomic<int> forcedStartupFailure{0};

// Major version in the low byte, minor in the high byte.
unsigned Major(std::uint16_t version) { return version & 0xFFu; }
unsigned Minor(std::uint16_t version) { return version >> 8; }
bool Below(std::uint16_t version, std::uint16_t limit) {
  return Major(version) < Major(limit) || (Major(version) == Major(limit) && Minor(version) < Minor(limit));
}

void FillStartupData(std::uint16_t requested, WSADATA* data) {
  std::memset(data, 0, sizeof *data);
  data->wVersion = Below(requested, kHighestVersion) ? requested : kHighestVersion;
  data->wHighVersion = kHighestVersion;
  std::snprintf(data->szDescription, sizeof data->szDescription, "Halvoro sockets layer");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
}

// The resolver codes of getaddrinfo's failures. A name that exists without an
// IPv4 address is WSANO_DATA; failures that fit no other code (out of memory,
// a system error) count as non-recoverable.
int ResolverCode(int eai) {
  switch (eai) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    default: return WSANO_RECOVERY;
  }
}

// The first address of `family` that getaddrinfo finds for `name`, with the
// name's official form; 0 or the resolver code of the failure. SockAddr is
// sockaddr_in or sockaddr_in6, the form of that family's addresses.
template <typename SockAddr>
int ForwardLookup(int family, const std::string& name, std::string& official, SockAddr& address) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  int eai = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (eai != 0) return ResolverCode(eai);
  const addrinfo* first = found;
  while (first != nullptr &&
         (first->ai_family != family || first->ai_addr == nullptr || first->ai_addrlen < sizeof(SockAddr))) {
    first = first->ai_next;
  }
  if (first == nullptr) {
    freeaddrinfo(found);
    return WSANO_DATA;
  }
  std::memcpy(&address, first->ai_addr, sizeof address);
  official = found->ai_canonname != nullptr ? found->ai_canonname : name;
  freeaddrinfo(found);
  return 0;
}

// The name that getnameinfo finds for a peer's address, if it has one.
template <typename SockAddr>
bool ReverseLookupOf(const SockAddr& peer, std::string& name) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return false;
  }
  name = host;
  return true;
}

// The system's name service: getaddrinfo and getnameinfo are reentrant, so any
// number of threads may resolve at once.
class SystemNameService final : public NameService {
 public:
  int Forward(const std::string& name, std::string& official, std::uint32_t& address) override {
    sockaddr_in found{};
    const int code = ForwardLookup(AF_INET, name, official, found);
    if (code == 0) address = found.sin_addr.s_addr;
    return code;
  }

  bool Reverse(std::uint32_t address, std::string& name) override {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    return ReverseLookupOf(peer, name);
  }

  int Forward6(const std::string& name, std::string& official, in6_addr& address) override {
    sockaddr_in6 found{};
    const int code = ForwardLookup(AF_INET6, name, official, found);
    if (code == 0) address = found.sin6_addr;
    return code;
  }

  bool Reverse6(const in6_addr& address, std::string& name) override {
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_addr = address;
    return ReverseLookupOf(peer, name);
  }
};

// Never destroyed: a look-up that its caller gave up may still be in it while
// the program exits.
SystemNameService& systemNameService = *new SystemNameService;
std::atomic<NameService*> nameService{&systemNameService};

// The host entry of the calling thread: one name, no aliases, one address.
struct HostEntry {
  std::string name;
  char address[4] = {};
  char* addresses[2] = {address, nullptr};
  char* aliases[1] = {nullptr};
  hostent entry{};

  const hostent* Fill(const std::string& officialName, std::uint32_t networkAddress) {
    name = officialName;
    std::memcpy(address, &networkAddress, sizeof address);
    entry.h_name = name.data();
    entry.h_aliases = aliases;
    entry.h_addrtype = AF_INET;
    entry.h_length = sizeof address;
    entry.h_addr_list = addresses;
    return &entry;
  }
};

// The form of a name that the resolver is asked: an international name
// ("bücher.example", "例子.测试") in its IDNA form (xn--...), any other
// as it is. A name that has no IDNA form is asked as it is too: a hosts
// file may still know it.
std::string ResolverForm(const std::string& name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return name;
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
    idn2_free(ascii);
    return name;
  }
  std::string form = ascii;
  idn2_free(ascii);
  return form;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Forward look-up of `name` through the name service's `forward`, in the
// resolver's form; an official name that is only that form again is shown
// as the user wrote the name.
template <typename Address, typename Forward>
int ForwardOf(const std::string& name, std::string& official, Address& address, Forward forward) {
  const std::string asked = ResolverForm(name);
  const int code = forward(asked, official, address);
  if (code == 0 && asked != name && SameName(official, asked)) official = name;
  return code;
}

thread_local HostEntry hostEntry;
thread_local char dottedText[16];

// One part of a dotted address as inet_aton reads it: decimal, octal after a
// leading 0, hexadecimal after 0x. Advances `p` past the digits.
bool ParsePart(const char*& p, std::uint64_t& value) {
  unsigned base = 10;
  if (*p == '0') {
    base = 8;
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  value = 0;
  for (;; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      break;
    }
    if (digit >= base) return false;
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return false;
  }
  return true;
}

}  // namespace

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) noexcept {
  if (int code = forcedStartupFailure.load(std::memory_order_relaxed); code != 0) return code;
  if (Below(versionRequested, kLowestVersion)) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return kFaultError;
  FillStartupData(versionRequested, data);
  startups.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int WSACleanup() noexcept {
  int count = startups.load(std::memory_order_acquire);
  do {
    if (count <= 0) {
      SetLastError(WSANOTINITIALISED);
      return kSocketError;
    }
  } while (!startups.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  return 0;
}

int WSAGetLastError() noexcept { return static_cast<int>(GetLastError()); }

// The forms inet_aton takes: a, a.b, a.b.c and a.b.c.d, each part decimal,
// octal or hexadecimal, the last part filling the remaining bytes. Nothing may
// follow the last digit, not even blanks.
std::uint32_t inet_addr(const char* text) noexcept {
  if (text == nullptr) return INADDR_NONE;
  std::uint64_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    if (!ParsePart(p, parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '\0') break;
    if (*p != '.' || count == 4) return INADDR_NONE;
    ++p;
  }
  std::uint64_t value = parts[count - 1];
  const std::uint64_t lastLimit = 0xFFFFFFFFull >> (8 * (count - 1));
  if (value > lastLimit) return INADDR_NONE;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    value |= parts[i] << (24 - 8 * i);
  }
  return htonl(static_cast<std::uint32_t>(value));
}

const char* inet_ntoa(in_addr address) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
  std::snprintf(dottedText, sizeof dottedText, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return dottedText;
}

const hostent* gethostbyname(const char* name) noexcept {
  if (name == nullptr) {
    SetLastError(kFaultError);
    return nullptr;
  }
  try {
    std::string official;
    std::uint32_t address = 0;
    NameService* service = nameService.load(std::memory_order_acquire);
    const int code = ForwardOf(name, official, address, [service](const std::string& asked, std::string& o,
                                                                  std::uint32_t& a) { return service->Forward(asked, o, a); });
    if (code != 0) {
      SetLastError(static_cast<std::uint32_t>(code));
      return nullptr;
    }
    SetLastError(0);
    return hostEntry.Fill(official, address);
  } catch (...) {
    SetLastError(WSANO_RECOVERY);
    return nullptr;
  }
}

const hostent* gethostbyaddr(const void* address, int length, int type) noexcept {
  if (type != AF_INET) {
    SetLastError(kFamilyNotSupported);
    return nullptr;
  }
  if (address == nullptr || length != 4) {
    SetLastError(kFaultError);
    return nullptr;
  }
  try {
    std::uint32_t networkAddress;
    std::memcpy(&networkAddress, address, sizeof networkAddress);
    std::string name;
    if (!nameService.load(std::memory_order_acquire)->Reverse(networkAddress, name)) {
      SetLastError(WSAHOST_NOT_FOUND);
      return nullptr;
    }
    SetLastError(0);
    return hostEntry.Fill(name, networkAddress);
  } catch (...) {
    SetLastError(WSANO_RECOVERY);
    return nullptr;
  }
}

int NameService::Forward6(const std::string&, std::string&, in6_addr&) { return WSAHOST_NOT_FOUND; }

bool NameService::Reverse6(const in6_addr&, std::string&) { return false; }

int GetAddrInfo6(const std::string& name, std::string& official, sockaddr_in6& address) noexcept {
  try {
    in6_addr found{};
    NameService* service = nameService.load(std::memory_order_acquire);
    const int code = ForwardOf(name, official, found, [service](const std::string& asked, std::string& o,
                                                                in6_addr& a) { return service->Forward6(asked, o, a); });
    SetLastError(static_cast<std::uint32_t>(code));
    if (code != 0) return code;
    address = sockaddr_in6{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = found;
    return 0;
  } catch (...) {
    SetLastError(WSANO_RECOVERY);
    return WSANO_RECOVERY;
  }
}

bool GetNameInfo6(const sockaddr_in6& address, std::string& name) noexcept {
  try {
    return nameService.load(std::memory_order_acquire)->Reverse6(address.sin6_addr, name);
  } catch (...) {
    return false;
  }
}

bool ParseIpv6Literal(const std::string& text, sockaddr_in6& address) noexcept {
  try {
    std::string literal = text;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    // Only a text with a colon can be one; getaddrinfo would take a dotted
    // IPv4 text for AF_INET6 on some systems.
    if (literal.find(':') == std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(literal.c_str(), nullptr, &hints, &found) != 0) return false;
    bool const ok = found != nullptr && found->ai_family == AF_INET6 && found->ai_addr != nullptr &&
                    found->ai_addrlen >= sizeof(sockaddr_in6);
    if (ok) std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return ok;
  } catch (...) {
    return false;
  }
}

std::string Ipv6Text(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) == nullptr) return {};
  std::string out = text;
  if (address.sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    out += '%';
    out += if_indextoname(address.sin6_scope_id, name) != nullptr ? std::string(name)
                                                                  : std::to_string(address.sin6_scope_id);
  }
  return out;
}

NameService* SetNameService(NameService* service) noexcept {
  NameService* previous =
      nameService.exchange(service != nullptr ? service : &systemNameService, std::memory_order_acq_rel);
  return previous == &systemNameService ? nullptr : previous;
}

namespace testing {
void FailWSAStartup(int code) noexcept { forcedStartupFailure.store(code, std::memory_order_relaxed); }
int StartupCount() noexcept { return startups.load(std::memory_order_acquire); }
}  // namespace testing

}  // namespace platform
