// The rounds table as text: the lines the screen draws and the final table
// prints, and the same table as CSV. Pure functions of the rows.
//
// Columns, in this order (headers in the program's language):
//   转发      the hop number
//   地址      the address and, when known, the name: "10.0.0.1 (name)", then
//             who runs it once known, as a hop line ends: " [AS64500 NAME]";
//             the row's message while nothing answered
//   丢包%     lost share of the requests that ended (those in flight left out)
//   发送      requests sent
//   最近 平均 最小 最大   the latest, average, best and worst time, ms
//   偏差      the standard deviation of the times (n - 1), ms
//   抖动      the average of |RTT(n) - RTT(n-1)|, ms
//   丢包类型  whose loss: "路由器" (the router declines to answer, the later
//             hops do not share it), "路径" (loss on the path) or "待定" (not
//             yet known: the rounds so far show neither); blank: none.
//             "路径起点" marks the hop where loss on the path starts (the
//             later hops of the same loss read "路径")
#pragma once

#include <string>
#include <vector>

#include "report/table/Row.h"

namespace watch {

// The header line and one line per row, each without a line break. With
// `width` > 0 each line takes at most that many columns: the address column
// gets what the others leave (at least a few columns) and the lines are cut
// at the edge. With 0 the address column is as wide as its widest cell.
std::vector<std::string> TableLines(const std::vector<Row>& rows, int width = 0);

// The window's lines of the same table: the hop, the numbers without the
// jitter, in columns just wide enough for times below 10 s, the loss kind,
// and the address last, so that a list as narrow as the smallest window
// shows every number and the kind whole and only long names need it to
// scroll sideways.
std::vector<std::string> NarrowTableLines(const std::vector<Row>& rows);

// The lines above, each ended by "\n": the final table on the normal screen
// and the report of -c N without --watch.
std::string TextTable(const std::vector<Row>& rows);

// The mark of a loss kind in the table: "路由器", "路径", "待定" or "", in the
// program's language.
std::string LossMarkText(LossMark mark);
// The row's loss cell: its mark, or "路径起点" where loss on the path starts.
std::string LossCellText(const Row& row);

// The table as CSV (RFC 4180, CRLF after every record): a header record of
// hop,address,name,loss_pct,sent,last,avg,best,worst,stdev,jitter_avg,loss_kind,path_loss_start
// and one record per row; times in ms, an empty field where a time is not yet
// defined; loss_kind "none", "router", "path" or "undetermined";
// path_loss_start "true" where loss on the path starts, else "false". With `owners` (the run
// asked who runs each address) asn,as_name,prefix,country follow, as in the
// one-shot CSV: empty where not found.
std::string CsvTable(const std::vector<Row>& rows, bool owners = false);

}  // namespace watch
