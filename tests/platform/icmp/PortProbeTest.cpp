// What a port probe's socket is told: the kernel's error record read with
// bounds checks (a record cut short, of the other family or the kernel's own
// gives nothing), and which kernels queue the routers' reports about a TCP
// connection request.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ctime>
#include <linux/errqueue.h>

#include <cstring>
#include <vector>

#include "platform/IcmpApi.h"
#include "platform/icmp/PortProbe.h"

namespace {

using platform::icmp::KernelQueuesTcpReports;
using platform::icmp::ParsePortReport;

// A record as the kernel writes it: sock_extended_err, then the offender.
std::vector<std::uint8_t> Record(std::uint8_t origin, std::uint8_t type, std::uint8_t code, int offenderFamily,
                                 const char* offender) {
  // Zeroing first leaves the fields that no case sets at 0. The errno is the same in every record,
  // so the differing statuses the tests expect can only come from origin, type and code.
  sock_extended_err ee{};
  ee.ee_errno = EHOSTUNREACH;
  ee.ee_origin = origin;
  ee.ee_type = type;
  ee.ee_code = code;
  std::vector<std::uint8_t> bytes(sizeof ee);
  std::memcpy(bytes.data(), &ee, sizeof ee);
  // The offender's address follows the 16-byte header directly. An IPv4 record is thus 16 + 16 =
  // 32 bytes long and an IPv6 one 16 + 28 = 44; the slices of the cut-short cases depend on this
  // layout.
  if (offenderFamily == AF_INET) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, offender, &from.sin_addr);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&from);
    bytes.insert(bytes.end(), raw, raw + sizeof from);
  } else {
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, offender, &from.sin6_addr);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&from);
    bytes.insert(bytes.end(), raw, raw + sizeof from);
  }
  return bytes;
}

TEST(PortProbe, ReportsGiveTheirStatusAndSender) {
  struct Case {
    const char* name;
    int family;
    std::vector<std::uint8_t> record;
    std::uint32_t status;
    const char* sender;
  };
  // The same number means different things in the two protocols: type 3 is destination unreachable
  // in ICMP but time exceeded in ICMPv6, so the type says nothing without the origin. Code 13 of
  // ICMP type 3 shares its status with an unreachable host.
  const Case cases[] = {
      {"time exceeded", AF_INET, Record(SO_EE_ORIGIN_ICMP, 11, 0, AF_INET, "10.77.2.2"),
       platform::IP_TTL_EXPIRED_TRANSIT, "10.77.2.2"},
      {"port unreachable", AF_INET, Record(SO_EE_ORIGIN_ICMP, 3, 3, AF_INET, "10.77.6.2"),
       platform::IP_DEST_PORT_UNREACHABLE, "10.77.6.2"},
      {"administratively prohibited", AF_INET, Record(SO_EE_ORIGIN_ICMP, 3, 13, AF_INET, "10.77.3.2"),
       platform::IP_DEST_HOST_UNREACHABLE, "10.77.3.2"},
      {"hop limit exceeded", AF_INET6, Record(SO_EE_ORIGIN_ICMP6, 3, 0, AF_INET6, "2001:db8:77:2::2"),
       platform::IP_HOP_LIMIT_EXCEEDED, "2001:db8:77:2::2"},
      {"IPv6 port unreachable", AF_INET6, Record(SO_EE_ORIGIN_ICMP6, 1, 4, AF_INET6, "2001:db8:77:6::2"),
       platform::IP_DEST_PORT_UNREACHABLE, "2001:db8:77:6::2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = ParsePortReport(c.family, c.record);
    // Fatal, because the lines below dereference the report.
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, c.status);
    char text[INET6_ADDRSTRLEN];
    // The sender is compared as text, which needs its bytes in network order.
    ASSERT_NE(inet_ntop(c.family, report->sender, text, sizeof text), nullptr);
    EXPECT_STREQ(text, c.sender);
  }
}

TEST(PortProbe, RecordsThatAreNoReportGiveNothing) {
  const std::vector<std::uint8_t> whole = Record(SO_EE_ORIGIN_ICMP, 11, 0, AF_INET, "10.77.2.2");
  struct Case {
    const char* name;
    int family;
    std::vector<std::uint8_t> record;
  };
  // The slices of the 32-byte record stop at 10 bytes (inside the header), at 16 (a header with
  // nothing behind it) and at 31 (one byte missing from the sockaddr). The later cases are
  // complete records whose origin, offender family or socket family does not fit.
  const Case cases[] = {
      {"empty", AF_INET, {}},
      {"the record cut short", AF_INET, {whole.begin(), whole.begin() + 10}},
      {"no offender", AF_INET, {whole.begin(), whole.begin() + sizeof(sock_extended_err)}},
      {"the offender cut short", AF_INET, {whole.begin(), whole.end() - 1}},
      {"the kernel's own error", AF_INET, Record(SO_EE_ORIGIN_LOCAL, 0, 0, AF_INET, "10.77.1.1")},
      {"an ICMPv6 report on an IPv4 socket", AF_INET, Record(SO_EE_ORIGIN_ICMP6, 3, 0, AF_INET6, "2001:db8::1")},
      {"an IPv4 offender of an ICMPv6 report", AF_INET6, Record(SO_EE_ORIGIN_ICMP6, 3, 0, AF_INET, "10.77.2.2")},
      {"another family", AF_UNIX, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParsePortReport(c.family, c.record));
  }
}

TEST(PortProbe, TcpReportsNeedLinux58) {
  struct Case {
    const char* release;
    bool queues;
  };
  // Versions compare as numbers, not as text: 5.10 is above 5.8 although '1' sorts before '8', and
  // 5.07 is minor 7 and so below it. A release without a readable major and minor, such as "5." or
  // "linux", counts as new enough.
  const Case cases[] = {
      {"5.8.0", true},        {"5.10.0-18-amd64", true}, {"6.1.0", true},   {"7.3.0-fc-v793", true},
      {"5.7.19", false},      {"4.19.0-21-amd64", false}, {"3.10.0", false}, {"5.", true},
      {"", true},             {"linux", true},           {"10.0", true},    {"5.07", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KernelQueuesTcpReports(c.release), c.queues) << c.release;
}

}  // namespace
