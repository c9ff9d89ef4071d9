// The IPv6 answers of the lab's routers and destination as the echo client
// sees them, for the root (raw socket) and unprivileged (datagram) runs alike.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LabFacts.h"
#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"

namespace lab {

inline void ExpectIpv6Answers(TEnhICMP& echo, const Facts& lab) {
  struct Case {
    std::string address;
    int hops;
    std::int32_t lastError;  // of Ping
    std::uint32_t status;    // of the reply, when one came
    std::string from;
  };
  const int silent = lab.silent.empty() ? 0 : *lab.silent.begin();
  std::vector<Case> cases{
      {lab.dest6, 1, 0, platform::IP_HOP_LIMIT_EXCEEDED, lab.routerAddress6[0]},
      {lab.dest6, lab.routers, 0, platform::IP_HOP_LIMIT_EXCEEDED, lab.routerAddress6[lab.routers - 1]},
      {lab.dest6, lab.routers + 1, 0, platform::IP_SUCCESS, lab.dest6},
      {"[" + lab.dest6 + "]", 64, 0, platform::IP_SUCCESS, lab.dest6},
      {lab.v6OnlyName, 64, 0, platform::IP_SUCCESS, lab.v6OnlyAddress},
      {lab.unreachable6Address, 64, 0, platform::IP_DEST_NO_ROUTE, lab.routerAddress6[lab.unreachableRouter - 1]},
      {lab.noRoute6Address, 64, 0, platform::IP_DEST_NO_ROUTE, lab.routerAddress6[lab.noRouteRouter - 1]},
      // IPv4 in between: each request takes its own family.
      {lab.dest, 64, 0, platform::IP_SUCCESS, lab.dest},
      {lab.dest6, 2, 0, platform::IP_HOP_LIMIT_EXCEEDED, lab.routerAddress6[1]},
  };
  if (silent != 0) cases.push_back({lab.dest6, silent, platform::IP_REQ_TIMED_OUT, 0, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " hop limit " + std::to_string(c.hops));
    echo.SetAddress(c.address);
    echo.TTL = static_cast<std::uint8_t>(c.hops);
    echo.Timeout = c.lastError == 0 ? 2000 : 300;
    const std::uint32_t count = echo.Ping();
    EXPECT_EQ(echo.LastError, c.lastError) << echo.ErrorText;
    if (c.lastError != 0) {
      EXPECT_EQ(count, 0u);
      continue;
    }
    ASSERT_GE(count, 1u);
    const bool v6 = c.address != lab.dest;
    EXPECT_EQ(echo.Family, v6 ? AF_INET6 : AF_INET);
    EXPECT_EQ(v6 ? echo.Reply6.Status : echo.Reply.Status, c.status);
    EXPECT_EQ(echo.ReplyAddress().Text(), c.from);
  }
}

}  // namespace lab
