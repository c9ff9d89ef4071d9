// An address of either family, as it leaves the echo client: what a hop
// answered from and where a trace goes. Two addresses are equal when they are
// of the same family and have the same bytes (the scope of a link-local
// address does not count: a reply names none). The empty address (no family)
// is what a hop that got no answer keeps; it equals only another empty one.
#pragma once

#include <netinet/in.h>

#include <array>
#include <iosfwd>
#include <cstdint>
#include <optional>
#include <string>

class IpAddress {
 public:
  IpAddress() = default;
  static IpAddress FromV4(std::uint32_t networkOrder);
  static IpAddress FromV6(const sockaddr_in6& address);
  // A dotted IPv4 text (the four-part form only) or an IPv6 literal (also in
  // brackets and with a zone); nothing otherwise.
  static std::optional<IpAddress> Parse(const std::string& text);

  int Family() const { return family_; }  // AF_UNSPEC, AF_INET or AF_INET6
  bool Empty() const { return family_ == AF_UNSPEC; }
  std::uint32_t V4() const;  // network order; 0 unless IPv4
  sockaddr_in6 V6() const;   // with its scope; all zero unless IPv6
  // The dotted text, or the IPv6 text with its zone; empty for no address.
  std::string Text() const;

  friend bool operator==(const IpAddress& a, const IpAddress& b) {
    return a.family_ == b.family_ && a.bytes_ == b.bytes_;
  }

 private:
  // Its text in test failure messages.
  friend void PrintTo(const IpAddress& address, std::ostream* out);

  int family_ = AF_UNSPEC;
  std::array<std::uint8_t, 16> bytes_{};  // IPv4: the first four
  std::uint32_t scope_ = 0;
};
