// A run in rounds as both programs write it: the rows of its report, the
// lines of its path changes, and the report file of a run that may be in
// rounds (its CSV is the rounds table, its text and JSON the usual reports).
#pragma once

#include <string>
#include <vector>

#include "report/Report.h"
#include "report/table/Row.h"
#include "trace/TraceEvents.h"

namespace watch {

// The rows of the report: names cleaned like every name shown, a hop without
// answers with its latest loss message.
std::vector<Row> RowsOfReport(const trace::RoundsReport& report);

// The rows of a run in rounds as it stands, from its view (without samples
// is enough) and the names and messages it has so far.
std::vector<Row> RowsOfProgress(const trace::RoundsProgress& progress, const rounds::RunView& view);

// "路径变化 2024-05-01 20:00:00 +0800 第 12 轮 转发 3: 10.0.0.1 -> 10.0.9.1", or
// for a move of the destination
// "目标移动 2024-05-01 20:00:00 +0800 第 12 轮 转发 6 -> 7: 10.0.0.9"
std::string PathChangeLine(const rounds::PathChangeView& change);

// What a run in rounds has learned so far; the samples are the costly part.
trace::RoundsReport ReportOfProgress(const trace::RoundsProgress& progress, bool withSamples);

// The report file in `format`: with rounds a CSV is the rounds table.
std::string ReportText(report::Format format, const report::RunDescription& run, const report::Summary& summary);

}  // namespace watch
