/*
 * Converts IPv4 and IPv6 addresses between socket structures, text and one 16-byte buffer tagged
 * with its family; Parse builds on FromV4 and FromV6, and Text on V4 and V6.
 */
#include "probe/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>
#include <ostream>

#include "platform/WinSock.h"

IpAddress IpAddress::FromV4(std::uint32_t networkOrder) {
  IpAddress a;
  a.family_ = AF_INET;
  // Fills four bytes and leaves the other twelve zero, so that equality, which compares the whole
  // array, holds for equal IPv4 addresses.
  std::memcpy(a.bytes_.data(), &networkOrder, sizeof networkOrder);
  return a;
}

IpAddress IpAddress::FromV6(const sockaddr_in6& address) {
  IpAddress a;
  a.family_ = AF_INET6;
  std::memcpy(a.bytes_.data(), &address.sin6_addr, a.bytes_.size());
  a.scope_ = address.sin6_scope_id;
  return a;
}

std::optional<IpAddress> IpAddress::Parse(const std::string& text) {
  in_addr v4{};
  // IPv4 is tried first; only text that inet_pton refuses goes on to the IPv6 parser.
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return FromV4(v4.s_addr);
  sockaddr_in6 v6{};
  if (platform::ParseIpv6Literal(text, v6)) return FromV6(v6);
  return std::nullopt;
}

std::uint32_t IpAddress::V4() const {
  std::uint32_t v = 0;
  if (family_ == AF_INET) std::memcpy(&v, bytes_.data(), sizeof v);
  return v;
}

sockaddr_in6 IpAddress::V6() const {
  sockaddr_in6 a{};
  // The family field stays 0 here, which is AF_UNSPEC.
  if (family_ != AF_INET6) return a;
  a.sin6_family = AF_INET6;
  std::memcpy(&a.sin6_addr, bytes_.data(), bytes_.size());
  a.sin6_scope_id = scope_;
  return a;
}

std::string IpAddress::Text() const {
  if (family_ == AF_INET) {
    in_addr a{};
    a.s_addr = V4();
    return platform::inet_ntoa(a);
  }
  if (family_ == AF_INET6) return platform::Ipv6Text(V6());
  return {};
}

void PrintTo(const IpAddress& address, std::ostream* out) {
  *out << (address.Empty() ? std::string("(no address)") : address.Text());
}
