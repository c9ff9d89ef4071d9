/*
 * Computes a hop's next due time from its schedule and its last request's end.
 */
#include "probe/RoundSchedule.h"

namespace rounds_schedule {

Clock::time_point NextDue(Clock::time_point due, Clock::duration period, Clock::time_point ended) {
  const Clock::time_point next = due + period;
  // With due 0 and period 100 ms, an end at 110 keeps 100; one at 111 gives 111.
  return ended > next + period / 10 ? ended : next;
}

}  // namespace rounds_schedule
