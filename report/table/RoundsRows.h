// The rows of the rounds table from the view of a run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/table/Row.h"
#include "trace/rounds/RoundsView.h"

namespace watch {

// One row per hop of the view that has sent anything, in hop order; hops not
// yet probed are left out, so rows appear as soon as their hop is known.
// nameOf gives the host name of an address (empty: none); it may be empty.
// messageOf gives the text for a hop that has not answered (empty: "*").
// ownerOf gives who runs an address, empty while not known; it may be empty.
std::vector<Row> RowsOf(const rounds::RunView& view,
                        const std::function<std::string(const std::string& address)>& nameOf = {},
                        const std::function<std::string(int hop)>& messageOf = {},
                        const std::function<std::optional<asinfo::AsAnswer>(const std::string& address)>& ownerOf = {});

LossMark MarkOf(rounds::LossKind kind);

}  // namespace watch
