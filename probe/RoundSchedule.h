// When a hop in rounds sends its next request.
#pragma once

#include <chrono>

namespace rounds_schedule {

using Clock = std::chrono::steady_clock;

// The time the request after one due at `due` is due, that one having ended
// at `ended`: a period later, so that the time a request takes does not add
// up over the rounds. A request that ended after that time (its timeout is
// longer than the period) moves the schedule on to its end, and the next one
// goes out at once. One that ended only just after it, by less than a tenth
// of the period, does not: the next one still goes out at once, but the
// schedule keeps its place. A request whose timeout equals the period always
// ends a moment (the wake-up of its thread) after the next one was due, and
// a schedule moved by that moment every round would lose a round in a
// hundred or so.
Clock::time_point NextDue(Clock::time_point due, Clock::duration period, Clock::time_point ended);

}  // namespace rounds_schedule
