// The scripted helper that the echo client's and the hop worker's tests stand on.
#include <thread>

#include "tests/echo/EchoFixture.h"

namespace {

class ScriptedHelper : public EchoBench {
 protected:
  ScriptedHelper() {
    echo.SetAddress("10.0.0.7");
    echo.TTL = 5;
  }
  TEnhICMP echo;
};

TEST_F(ScriptedHelper, TakesTheOutcomesOfATtlInOrderAndRepeatsTheLast) {
  fakeicmp::SetScript(5, {Failure(11010), Answer("10.0.0.5", 11013, 1), Answer("10.0.0.5", 11013, 2)});
  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(echo.Reply.RoundTripTime, 1u);
  // The script's position stops at 3, one past its last index, and the lookup clamps it to 2, so
  // further pings get the third outcome again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(echo.Ping(), 1u);
    EXPECT_EQ(echo.Reply.RoundTripTime, 2u);
  }
  echo.TTL = 6;  // no script: the default outcome
  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.LastError, 11010);
}

TEST_F(ScriptedHelper, HoldsARequestUntilReleased) {
  fakeicmp::Outcome held = Answer("10.0.0.7", 0, 4);
  held.hold = true;
  fakeicmp::SetScript(5, {held});
  std::uint32_t count = 0;
  // Ping blocks while its outcome is held, so it needs a thread of its own for this one to release
  // it.
  std::thread sender([&] { count = echo.Ping(); });
  while (fakeicmp::GetCounters().held == 0) std::this_thread::yield();
  // The helper raises inFlight before held under one lock, so seeing held means the request
  // already counts here.
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 1);
  fakeicmp::ReleaseHeld();
  // Only after the join may count be read; inFlight has dropped by then too.
  sender.join();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
  EXPECT_EQ(fakeicmp::GetCounters().held, 0);
}

}  // namespace
