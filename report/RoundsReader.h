// The members of a JSON report that a run in rounds writes ("rounds" in the
// settings, its hops with their statistics, responders and samples, the
// rounds done, the destination's hop, the path changes) read back into the
// summary's Rounds and the hops summed up as the run summed them. For
// ReadJsonReport only; throws document::Damaged.
#pragma once

#include <nlohmann/json.hpp>

#include "report/Report.h"

namespace report {

// A document of a run in rounds has these members; a one-shot one does not.
bool IsRoundsDocument(const nlohmann::json& document);

void ReadRounds(const nlohmann::json& document, RunDescription& run, Summary& summary);

}  // namespace report
