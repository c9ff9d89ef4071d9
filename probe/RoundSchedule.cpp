/*
 * Computes a hop's next due time from the last due time, or from a late send.
 */
#include "probe/RoundSchedule.h"

namespace rounds_schedule {

Clock::time_point NextDue(Clock::time_point due, Clock::duration period, Clock::time_point sent) {
  const Clock::time_point next = due + period;
  // With a period of 100, a request due at 0 and sent at 30 gives 100; sent at 130, it gives 230.
  return sent > next ? sent + period : next;
}

}  // namespace rounds_schedule
