// The scripted helper that the echo client's and the hop worker's tests stand on.
#include <thread>

#include "tests/probe/EchoFixture.h"

namespace {

using fakeicmp::Reply;
using fakeicmp::Failure;

class ScriptedHelper : public EchoBench {
 protected:
  ScriptedHelper() {
    echo.SetAddress("10.0.0.7");
    echo.TTL = 5;
  }
  TEnhICMP echo;
};

TEST_F(ScriptedHelper, TakesTheOutcomesOfATtlInOrderAndRepeatsTheLast) {
  // The first ping gets the failure, the second the reply with a round trip of 1, and the next
  // three all get the one with 2.
  fakeicmp::SetScript(5, {Failure(11010), Reply("10.0.0.5", 1, 11013), Reply("10.0.0.5", 2, 11013)});
  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.Ping(), 1u);
  EXPECT_EQ(echo.Reply.RoundTripTime, 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(echo.Ping(), 1u);
    EXPECT_EQ(echo.Reply.RoundTripTime, 2u);
  }
  echo.TTL = 6;  // no script: the default outcome
  EXPECT_EQ(echo.Ping(), 0u);
  EXPECT_EQ(echo.LastError, 11010);
}

TEST_F(ScriptedHelper, HoldsARequestUntilReleased) {
  fakeicmp::SetScript(5, {fakeicmp::Held(Reply("10.0.0.7", 4))});
  std::uint32_t count = 0;
  // Ping blocks while the request is held, so it needs its own thread. The loop below waits until
  // the hold is counted, since a release before that would find nothing to free.
  std::thread sender([&] { count = echo.Ping(); });
  while (fakeicmp::GetCounters().held == 0) std::this_thread::yield();
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 1);
  fakeicmp::ReleaseHeld();
  sender.join();
  // Read only after the join, which makes the sender's write visible.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fakeicmp::GetCounters().inFlight, 0);
  EXPECT_EQ(fakeicmp::GetCounters().held, 0);
}

}  // namespace
