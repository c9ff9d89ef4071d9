// When a hop in rounds sends its next request.
#pragma once

#include <chrono>

namespace rounds_schedule {

using Clock = std::chrono::steady_clock;

// The time the request after one due at `due` is due, that one having been
// sent at `sent`: a period after `due`, whatever the requests still in flight,
// so that neither the time a request takes nor the loop's wake-up adds up over
// the rounds. Only a request sent later than that (its hop had as many
// requests in flight as it may, or the system held the loop up) moves the
// schedule on: the next one is due a period after it was sent, never at once.
// With no pause the next request is due as soon as it may go.
Clock::time_point NextDue(Clock::time_point due, Clock::duration period, Clock::time_point sent);

}  // namespace rounds_schedule
