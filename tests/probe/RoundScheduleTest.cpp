/*
 * Checks when the next request is due, given when the last one was due and when it ended. It stays
 * one period after the last due time unless the request ended more than a tenth of a period beyond
 * that, and then it is the end itself. The cases give times relative to the due time, and one test
 * turns them into clock points.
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
  Clock::duration endedAfterDue;  // when the request ended, from its due time
  Clock::duration nextAfterDue;   // when the next one is due, from the same
};

class RoundScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(RoundScheduleTest, NextRequestDue) {
  const ScheduleCase& c = GetParam();
  const Clock::time_point due = Clock::time_point{} + 1h;
  EXPECT_EQ(NextDue(due, c.period, due + c.endedAfterDue) - due, c.nextAfterDue) << c.what;
}

// With 100 ms the limit is 110 ms: ending there keeps 100 ms, 1 us more gives 110 ms + 1 us.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundScheduleTest,
    testing::Values(
        ScheduleCase{"answered quickly: a period later", 100ms, 3ms, 100ms},
        ScheduleCase{"ended just in time", 100ms, 100ms, 100ms},
        ScheduleCase{"its timeout, the period, and the wake-up after it: the schedule stays", 100ms, 100ms + 400us,
                     100ms},
        ScheduleCase{"a tenth of the period late: still stays", 100ms, 110ms, 100ms},
        ScheduleCase{"beyond that: moves on to its end", 100ms, 110ms + 1us, 110ms + 1us},
        ScheduleCase{"a timeout three times the period", 100ms, 300ms, 300ms},
        ScheduleCase{"no pause: the next right after the end", 0ms, 5ms, 5ms},
        ScheduleCase{"no pause, ended at once", 0ms, 0ms, 0ms}));

}  // namespace
