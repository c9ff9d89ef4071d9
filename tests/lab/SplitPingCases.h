// Split pings of every hop served together on one thread, as the loop of a run
// in rounds serves them, for the root (raw socket) and unprivileged (datagram)
// runs alike.
#pragma once

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LabFacts.h"
#include "platform/IcmpApi.h"
#include "probe/EnhIcmp.h"

namespace lab {

// Every TTL up to one past the last router, to the destination over IPv4 and
// IPv6, each with an echo client of its own (off a flow, on one, and on one
// keeping the identifier), round after round: each answer is its own
// request's, and a silent router's hop ends timed out once its own timeout
// has passed.
inline void ExpectSplitPingsOfEveryHop(const Facts& lab) {
  using Clock = std::chrono::steady_clock;
  struct Hop {
    std::string address;
    int ttl = 0;
    bool v6 = false;
    std::unique_ptr<TEnhICMP> echo;
    Clock::time_point deadline;
    TEnhICMP::PingEnd end = TEnhICMP::PingEnd::Waiting;
  };
  std::vector<Hop> hops;
  for (bool v6 : {false, true}) {
    for (int ttl = 1; ttl <= lab.routers + 1; ++ttl) {
      Hop hop;
      hop.address = v6 ? lab.dest6 : lab.dest;
      hop.ttl = ttl;
      hop.v6 = v6;
      hop.echo = std::make_unique<TEnhICMP>();
      hop.echo->SetAddress(hop.address);
      hop.echo->TTL = static_cast<std::uint8_t>(ttl);
      hop.echo->Timeout = ttl <= lab.routers && lab.IsSilent(ttl) ? 300 : 5000;
      hop.echo->Flow = ttl % 3 == 0 ? 0 : 0x5eed1234u;
      hop.echo->KeepFlowIdentifier = ttl % 3 == 2;
      ASSERT_TRUE(hop.echo->CanSplitPing());
      hops.push_back(std::move(hop));
    }
  }
  for (int round = 0; round < 3; ++round) {
    for (Hop& hop : hops) {
      ASSERT_TRUE(hop.echo->StartPing()) << hop.address << " TTL " << hop.ttl << ": " << hop.echo->ErrorText;
      hop.deadline = Clock::now() + std::chrono::milliseconds(hop.echo->Timeout);
      hop.end = TEnhICMP::PingEnd::Waiting;
      ASSERT_GE(hop.echo->PingDescriptor(), 0);
    }
    for (;;) {
      std::vector<pollfd> waits;
      std::vector<Hop*> waiting;
      Clock::time_point next = Clock::time_point::max();
      for (Hop& hop : hops) {
        if (hop.end != TEnhICMP::PingEnd::Waiting) continue;
        waits.push_back({hop.echo->PingDescriptor(), POLLIN, 0});
        waiting.push_back(&hop);
        next = std::min(next, hop.deadline);
      }
      if (waiting.empty()) break;
      auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
      ASSERT_GE(poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(0, ms))), 0);
      Clock::time_point const now = Clock::now();
      for (std::size_t k = 0; k < waiting.size(); ++k) {
        bool const timedOut = now >= waiting[k]->deadline;
        if (waits[k].revents != 0 || timedOut) waiting[k]->end = waiting[k]->echo->TakePing(timedOut);
      }
    }
    for (Hop& hop : hops) {
      SCOPED_TRACE(hop.address + " TTL " + std::to_string(hop.ttl) + ", round " + std::to_string(round));
      TEnhICMP& echo = *hop.echo;
      EXPECT_EQ(echo.PingDescriptor(), -1);
      if (hop.ttl <= lab.routers && lab.IsSilent(hop.ttl)) {
        EXPECT_EQ(hop.end, TEnhICMP::PingEnd::Failed);
        EXPECT_EQ(echo.LastError, static_cast<std::int32_t>(platform::IP_REQ_TIMED_OUT));
        EXPECT_EQ(echo.ErrorText, "请求超时");
        continue;
      }
      ASSERT_EQ(hop.end, TEnhICMP::PingEnd::Answered) << echo.LastError << " " << echo.ErrorText;
      EXPECT_EQ(echo.LastError, 0);
      EXPECT_EQ(echo.ErrorText, "");
      std::uint32_t const status = hop.v6 ? echo.Reply6.Status : echo.Reply.Status;
      EXPECT_EQ(status, hop.ttl <= lab.routers ? platform::IP_TTL_EXPIRED_TRANSIT : platform::IP_SUCCESS);
      EXPECT_EQ(echo.ReplyAddress().Text(), hop.v6 ? lab.AnswererAt6(hop.ttl) : lab.AnswererAt(hop.ttl));
      EXPECT_LE(echo.ReplyRoundTripTime(), echo.Timeout);
    }
  }
  // A cancel ends the requests still waiting at their next take, and every
  // later start fails at once.
  for (Hop& hop : hops) {
    SCOPED_TRACE(hop.address + " TTL " + std::to_string(hop.ttl) + ", cancelled");
    ASSERT_TRUE(hop.echo->StartPing()) << hop.echo->ErrorText;
    hop.echo->CancelRequests();
    EXPECT_EQ(hop.echo->TakePing(false), TEnhICMP::PingEnd::Failed);
    EXPECT_EQ(hop.echo->LastError, static_cast<std::int32_t>(platform::ERROR_OPERATION_ABORTED));
    EXPECT_EQ(hop.echo->PingDescriptor(), -1);
    EXPECT_FALSE(hop.echo->StartPing());
    EXPECT_EQ(hop.echo->LastError, static_cast<std::int32_t>(platform::ERROR_OPERATION_ABORTED));
  }
}

}  // namespace lab
