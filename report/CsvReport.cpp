// The CSV table: one row per reported hop, the columns in the order of the
// table below (RFC 4180: CRLF after every record, quotes where needed).
#include <string>

#include "report/Report.h"

namespace report {

namespace {

using Hop = TTraceRun::HopReport;

struct Column {
  const char* name;
  std::string (*value)(const Hop&);
};

constexpr Column kColumns[] = {
    {"hop", [](const Hop& h) { return std::to_string(h.Hop); }},
    {"address", [](const Hop& h) { return h.HopIP; }},
    {"name", [](const Hop& h) { return h.HopName; }},
    {"sent", [](const Hop& h) { return std::to_string(h.Sent); }},
    {"received", [](const Hop& h) { return std::to_string(h.Received); }},
    {"lost", [](const Hop& h) { return std::to_string(h.Lost); }},
    {"min", [](const Hop& h) { return std::to_string(h.MinTime); }},
    {"max", [](const Hop& h) { return std::to_string(h.MaxTime); }},
    {"avg", [](const Hop& h) { return std::to_string(h.AvgTime); }},
    {"message", [](const Hop& h) { return h.HopMessage; }},
};

// A field as RFC 4180 has it: as it is, or in double quotes with every double
// quote doubled when it holds a comma, a double quote or a line break.
void AppendField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

template <typename FieldOf>
void AppendRecord(std::string& out, FieldOf fieldOf) {
  bool first = true;
  for (const Column& column : kColumns) {
    if (!first) out += ',';
    first = false;
    AppendField(out, fieldOf(column));
  }
  out += "\r\n";
}

}  // namespace

std::string CsvReport(const Summary& summary) {
  std::string out;
  AppendRecord(out, [](const Column& column) { return std::string(column.name); });
  for (const Hop& hop : summary.Hops) AppendRecord(out, [&hop](const Column& column) { return column.value(hop); });
  return out;
}

}  // namespace report
