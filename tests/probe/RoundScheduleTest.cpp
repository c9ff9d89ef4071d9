/*
 * Checks the rule that sets when a hop's next request is due, from when the last one was due, the
 * pause and when it really went out. Each row of the table is one call of NextDue with its times
 * given as offsets from a fixed due time, so no clock is read and nothing waits.
 */
#include "probe/RoundSchedule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using rounds_schedule::Clock;
using rounds_schedule::NextDue;

struct ScheduleCase {
  const char* what;
  Clock::duration period;
  Clock::duration sentAfterDue;  // when the request went out, from its due time
  Clock::duration nextAfterDue;  // when the next one is due, from the same
};

class RoundScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(RoundScheduleTest, NextRequestDue) {
  const ScheduleCase& c = GetParam();
  // The base is added to the send time and taken off the result, which leaves an offset to
  // compare.
  const Clock::time_point due = Clock::time_point{} + 1h;
  EXPECT_EQ(NextDue(due, c.period, due + c.sentAfterDue) - due, c.nextAfterDue) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundScheduleTest,
    testing::Values(
        ScheduleCase{"sent on time: a period later", 100ms, 0ms, 100ms},
        ScheduleCase{"sent after the wake-up's delay: the schedule stays", 100ms, 400us, 100ms},
        ScheduleCase{"sent as late as the next is due: stays", 100ms, 100ms, 100ms},
        ScheduleCase{"later than that: a period after its send, not at once", 100ms, 100ms + 1us,
                     200ms + 1us},
        ScheduleCase{"held up for three periods", 100ms, 300ms, 400ms},
        ScheduleCase{"no pause: due as soon as it may go", 0ms, 0ms, 0ms},
        ScheduleCase{"no pause, sent late: due at once after", 0ms, 5ms, 5ms}));

}  // namespace
