// The CSV table: one row per reported hop, the columns in the order of the
// table below (RFC 4180: CRLF after every record, quotes where needed).
#include <string>
#include <string_view>

#include "platform/DisplayText.h"
#include "report/Report.h"

namespace report {

namespace {

using Hop = trace::HopReport;

struct Column {
  const char* name;
  std::string (*value)(const Hop&);
};

constexpr Column kColumns[] = {
    {"hop", [](const Hop& h) { return std::to_string(h.Hop); }},
    {"address", [](const Hop& h) { return h.HopIP; }},
    {"name", [](const Hop& h) { return platform::HostNameText(h.HopName); }},
    {"sent", [](const Hop& h) { return std::to_string(h.Sent); }},
    {"received", [](const Hop& h) { return std::to_string(h.Received); }},
    {"lost", [](const Hop& h) { return std::to_string(h.Lost); }},
    {"min", [](const Hop& h) { return std::to_string(h.MinTime); }},
    {"max", [](const Hop& h) { return std::to_string(h.MaxTime); }},
    {"avg", [](const Hop& h) { return std::to_string(h.AvgTime); }},
    {"message", [](const Hop& h) { return h.HopMessage; }},
};

// Who runs the hop, after the others when the run asked; empty when not known.
const asinfo::AsAnswer* Found(const Hop& h) {
  return h.As && h.As->kind == asinfo::AsAnswer::Kind::Found && !h.As->asns.empty() ? &*h.As : nullptr;
}

constexpr Column kOwnerColumns[] = {
    {"asn", [](const Hop& h) { return Found(h) ? std::to_string(Found(h)->asns.front()) : std::string(); }},
    {"as_name", [](const Hop& h) { return Found(h) ? Found(h)->name : std::string(); }},
    {"prefix", [](const Hop& h) { return Found(h) ? Found(h)->prefix : std::string(); }},
    {"country", [](const Hop& h) { return Found(h) ? Found(h)->country : std::string(); }},
};

// Every router that answered, in the order first heard, after all the other
// columns: "10.0.3.2 (r3.lab) 5 1/3/2; 10.78.3.2 5 2/4/3" (address, its
// name in brackets when it has one, its answers, min/max/avg in ms).
std::string RespondersText(const Hop& h) {
  std::string text;
  for (const trace::Responder& r : h.Responders) {
    if (!text.empty()) text += "; ";
    text += r.address;
    if (const std::string name = platform::HostNameText(r.name); !name.empty()) text += " (" + name + ")";
    text += " " + std::to_string(r.received) + " " + std::to_string(r.minTime) + "/" + std::to_string(r.maxTime) +
            "/" + std::to_string(r.avgTime);
  }
  return text;
}

constexpr Column kRespondersColumn = {"responders", RespondersText};

// A spreadsheet takes a cell that starts with one of these for a formula
// (or for the start of one, after a tab or a carriage return): such a text,
// a name from the network or an AS name such as "-Reserved AS-", gets a
// single quote before it, which the spreadsheet shows as text.
bool LooksLikeFormula(const std::string& field) {
  return !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

template <typename FieldOf>
void AppendRecord(std::string& out, bool owners, FieldOf fieldOf) {
  bool first = true;
  auto append = [&](const Column& column) {
    if (!first) out += ',';
    first = false;
    AppendCsvField(out, fieldOf(column));
  };
  for (const Column& column : kColumns) append(column);
  if (owners)
    for (const Column& column : kOwnerColumns) append(column);
  append(kRespondersColumn);
  out += "\r\n";
}

}  // namespace

// A field as RFC 4180 has it: as it is, or in double quotes with every double
// quote doubled when it holds a comma, a double quote or a line break; a
// text that a spreadsheet would take for a formula is guarded first.
void AppendCsvField(std::string& out, const std::string& value) {
  const std::string field = LooksLikeFormula(value) ? "'" + value : value;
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

std::string CsvReport(const RunDescription& run, const Summary& summary) {
  std::string out;
  const bool owners = !run.asZone.empty();
  AppendRecord(out, owners, [](const Column& column) { return std::string(column.name); });
  for (const Hop& hop : summary.Hops)
    AppendRecord(out, owners, [&hop](const Column& column) { return column.value(hop); });
  return out;
}

}  // namespace report
