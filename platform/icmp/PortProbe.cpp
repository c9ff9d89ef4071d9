/*
 * Turns one queued socket error into a status and a sender address, and decides from a release
 * string whether TCP probes get such errors at all. ParsePortReport splits the bytes into a fixed
 * record and the address behind it, checks size, origin and family, and leaves the meaning of type
 * and code to StatusOfAnswer or StatusOfAnswer6. Neither function keeps state.
 */
#include "platform/icmp/PortProbe.h"

#include <ctime>  // struct timespec, used by linux/errqueue.h
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

#include "platform/icmp/IcmpStatus.h"

namespace platform::icmp {

std::optional<PortReport> ParsePortReport(int family, std::span<const std::uint8_t> extendedError) {
  sock_extended_err ee;
  if (extendedError.size() < sizeof ee) return std::nullopt;
  // Copied out because the span promises no alignment for the struct.
  std::memcpy(&ee, extendedError.data(), sizeof ee);
  std::span<const std::uint8_t> const rest = extendedError.subspan(sizeof ee);
  PortReport report;
  if (family == AF_INET) {
    if (ee.ee_origin != SO_EE_ORIGIN_ICMP) return std::nullopt;
    sockaddr_in offender;
    if (rest.size() < sizeof offender) return std::nullopt;
    std::memcpy(&offender, rest.data(), sizeof offender);
    if (offender.sin_family != AF_INET) return std::nullopt;
    // Fills 4 bytes; the other 12 keep the zeros of PortReport's initializer.
    std::memcpy(report.sender, &offender.sin_addr, sizeof offender.sin_addr);
    report.status = StatusOfAnswer(ee.ee_type, ee.ee_code);
    return report;
  }
  if (family == AF_INET6) {
    if (ee.ee_origin != SO_EE_ORIGIN_ICMP6) return std::nullopt;
    sockaddr_in6 offender;
    if (rest.size() < sizeof offender) return std::nullopt;
    std::memcpy(&offender, rest.data(), sizeof offender);
    if (offender.sin6_family != AF_INET6) return std::nullopt;
    std::memcpy(report.sender, &offender.sin6_addr, sizeof offender.sin6_addr);
    report.status = StatusOfAnswer6(ee.ee_type, ee.ee_code);
    return report;
  }
  return std::nullopt;
}

bool KernelQueuesTcpReports(std::string_view release) {
  int major = 0, minor = 0;
  const char* const end = release.data() + release.size();
  // from_chars stops at the first non-digit: "5.10.0-18-amd64" gives 5 and 10, which passes, while
  // "5.4.0" gives 5 and 4, which does not.
  auto [dot, majorError] = std::from_chars(release.data(), end, major);
  if (majorError != std::errc() || dot == end || *dot != '.') return true;
  auto [after, minorError] = std::from_chars(dot + 1, end, minor);
  (void)after;
  if (minorError != std::errc()) return true;
  return major > 5 || (major == 5 && minor >= 8);
}

}  // namespace platform::icmp
