// A hop of a run in rounds summed up as the one-shot report of a hop: its
// counts, its times in whole milliseconds, the address answering now with its
// name, and the message of its latest lost request while it has no address.
// The run makes its summary's hops with it, and so does a report read back.
#pragma once

#include <string>

#include "trace/Summary.h"

namespace trace {

HopReport HopReportOfRounds(const rounds::HopView& hop, const std::string& name, const std::string& message);

}  // namespace trace
