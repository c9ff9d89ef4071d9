/*
 * Checks that the last error is kept per thread, starts at 0 in a new thread, and is the same
 * value that WSAGetLastError returns.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Kernel.h"
#include "platform/WinSock.h"

namespace {

TEST(LastError, BelongsToTheCallingThread) {
  platform::SetLastError(11010);
  // Starts at 1 so that the 0 expected below must come from the other thread's read.
  std::uint32_t seenByOther = 1;
  std::uint32_t setByOther = 0;
  std::thread other([&] {
    seenByOther = platform::GetLastError();
    platform::SetLastError(11013);
    setByOther = platform::GetLastError();
  });
  other.join();
  EXPECT_EQ(seenByOther, 0u);
  EXPECT_EQ(setByOther, 11013u);
  EXPECT_EQ(platform::GetLastError(), 11010u);
}

TEST(LastError, IsWhatWSAGetLastErrorReports) {
  platform::SetLastError(11004);
  EXPECT_EQ(platform::WSAGetLastError(), 11004);
  platform::SetLastError(0xFFFFFFFFu);
  // WSAGetLastError returns a signed number, so the cast is needed to compare all 32 bits.
  EXPECT_EQ(static_cast<std::uint32_t>(platform::WSAGetLastError()), 0xFFFFFFFFu);
}

}  // namespace
