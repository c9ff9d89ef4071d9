/*
 * Lays the rows out in three forms: a table for a terminal, a narrow one with the address last,
 * and CSV. The terminal and narrow tables take their number columns from kNumbers, so headers and
 * cells stay in step. Widths are measured in display places after translation, not in bytes, since
 * headers and loss words change with the language. The CSV keeps fixed English words and full
 * precision instead.
 */
#include "report/table/Table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/UserText.h"
#include "report/table/TextWidth.h"
#include "report/Report.h"

namespace watch {

namespace {

// format must hold exactly one conversion for a double. snprintf stops at the end of the buffer,
// so an extremely large value is cut to 63 characters, not written past it.
std::string Fixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A time not yet defined shows as a dash, so it cannot be taken for 0.0.
std::string Time(const std::optional<double>& ms) { return ms ? Fixed(*ms, "%.1f") : "-"; }

// Name and owner are added only behind an address. Without one the cell holds the message, or a
// star when there is none. Each part from outside goes through Printable before it reaches the
// terminal.
std::string AddressCell(const Row& row) {
  if (row.address.empty()) return Printable(row.message.empty() ? "*" : row.message);
  std::string cell = Printable(row.address);
  if (!row.name.empty()) cell += " (" + Printable(row.name) + ")";
  if (row.owner) cell += Printable(asinfo::HopSuffix(*row.owner));
  return cell;
}

// The columns right of the address, all right-aligned.
struct NumberColumn {
  // The untranslated source text; Text looks it up each time a table is made, not when this array
  // is set up.
  const char* header;
  int width;
  // A plain function pointer, so the lambdas in kNumbers must not capture anything.
  std::string (*cell)(const Row&);
};

// The headers: at most as wide as their columns (6 or 7 places), in a
// terminal font.
const NumberColumn kNumbers[] = {
    //: A column header of the rounds table: at most 6 places wide.
    {HALVORO_TEXT("RoundsTable", "丢包%"), 6, [](const Row& r) { return Fixed(r.loss_pct, "%.1f"); }},
    {HALVORO_TEXT("RoundsTable", "发送"), 6, [](const Row& r) { return std::to_string(r.sent); }},
    {HALVORO_TEXT("RoundsTable", "最近"), 7, [](const Row& r) { return Time(r.last); }},
    {HALVORO_TEXT("RoundsTable", "平均"), 7, [](const Row& r) { return Time(r.avg); }},
    {HALVORO_TEXT("RoundsTable", "最小"), 7, [](const Row& r) { return Time(r.best); }},
    {HALVORO_TEXT("RoundsTable", "最大"), 7, [](const Row& r) { return Time(r.worst); }},
    {HALVORO_TEXT("RoundsTable", "偏差"), 7, [](const Row& r) { return Time(r.stdev); }},
    {HALVORO_TEXT("RoundsTable", "抖动"), 7, [](const Row& r) { return Time(r.jitter_avg); }},
};

std::string Text(const char* source) { return platform::UserText("RoundsTable", source); }

constexpr const char* kHopHeader = HALVORO_TEXT("RoundsTable", "转发");
constexpr const char* kAddressHeader = HALVORO_TEXT("RoundsTable", "地址");
constexpr const char* kLossHeader = HALVORO_TEXT("RoundsTable", "丢包类型");
constexpr int kHopWidth = 4;
constexpr int kSmallestAddress = 12;

// Headers and rows both go through here, which keeps them aligned. numbers must not have more
// items than kNumbers, as its widths are taken by the same index.
std::string Line(const std::string& hop, const std::string& address, int addressWidth,
                 const std::vector<std::string>& numbers, const std::string& loss) {
  std::string line = PadLeft(hop, kHopWidth) + "  " + PadRight(FitWidth(address, addressWidth), addressWidth);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // A number wider than its column widens it for this line only: 12345678 in a column of 6 takes
    // 8 places and pushes the rest right, so no digit is lost.
    const int width = std::max(kNumbers[i].width, DisplayWidth(numbers[i]));
    line += " " + PadLeft(numbers[i], width);
  }
  line += "  " + loss;
  // No blanks at the end of a line (the mark column may be empty).
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Each column counts one more place for the blank before it: two of 6 and six of 7 give 14 + 48 =
// 62.
int NumbersWidth() {
  int width = 0;
  for (const NumberColumn& c : kNumbers) width += 1 + c.width;
  return width;
}

}  // namespace

std::string LossMarkText(LossMark mark) {
  switch (mark) {
    case LossMark::Router:
      return Text(HALVORO_TEXT("RoundsTable", "路由器"));
    case LossMark::Path:
      return Text(HALVORO_TEXT("RoundsTable", "路径"));
    case LossMark::Undetermined:
      return Text(HALVORO_TEXT("RoundsTable", "待定"));
    case LossMark::None:
      break;
  }
  return "";
}

// The start of path loss has a word of its own, but only when the mark is Path; with any other
// mark the flag is ignored.
std::string LossCellText(const Row& row) {
  return row.loss == LossMark::Path && row.path_loss_start ? Text(HALVORO_TEXT("RoundsTable", "路径起点"))
                                                          : LossMarkText(row.loss);
}

// A width of 0 or less means no limit: the address column is then as wide as its widest cell or
// header.
std::vector<std::string> TableLines(const std::vector<Row>& rows, int width) {
  std::vector<std::string> addresses;
  addresses.reserve(rows.size());
  const std::string addressHeader = Text(kAddressHeader), lossHeader = Text(kLossHeader);
  int widest = DisplayWidth(addressHeader);
  for (const Row& row : rows) {
    addresses.push_back(AddressCell(row));
    widest = std::max(widest, DisplayWidth(addresses.back()));
  }
  int addressWidth = widest;
  if (width > 0) {
    // All that is not address, with the two gaps of 2. With a loss header 8 places wide this is 4
    // + 2 + 62 + 2 + 8 = 78, so a width of 100 leaves 22.
    const int others = kHopWidth + 2 + NumbersWidth() + 2 + DisplayWidth(lossHeader);
    addressWidth = std::clamp(width - others, kSmallestAddress, widest);
  }

  std::vector<std::string> lines;
  lines.reserve(rows.size() + 1);
  std::vector<std::string> headers;
  for (const NumberColumn& c : kNumbers) headers.push_back(Text(c.header));
  lines.push_back(Line(Text(kHopHeader), addressHeader, addressWidth, headers, lossHeader));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> numbers;
    for (const NumberColumn& c : kNumbers) numbers.push_back(c.cell(rows[i]));
    lines.push_back(Line(std::to_string(rows[i].hop), addresses[i], addressWidth, numbers, LossCellText(rows[i])));
  }
  // A line can still be too wide, through a widened number or a loss word longer than its header,
  // so it is cut as a whole at the end.
  if (width > 0)
    for (std::string& line : lines)
      if (DisplayWidth(line) > width) line = FitWidth(line, width);
  return lines;
}

// The address comes last and is not cut, so a long name runs on to the right without moving the
// other columns.
std::vector<std::string> NarrowTableLines(const std::vector<Row>& rows) {
  // 丢包% 发送 最近 平均 最小 最大 偏差: the first seven of the terminal's.
  constexpr std::size_t kShown = 7;
  constexpr int kNarrowHop = 3, kNarrowNumber = 6;
  const std::string lossHeader = Text(kLossHeader);
  // As wide as the widest of the header and the cells, whose words another
  // language may make longer than its header.
  int lossWidth = DisplayWidth(lossHeader);
  for (const Row& row : rows) lossWidth = std::max(lossWidth, DisplayWidth(LossCellText(row)));
  auto line = [&](const std::string& hop, const std::vector<std::string>& numbers, const std::string& loss,
                  const std::string& address) {
    std::string text = PadLeft(hop, kNarrowHop);
    for (const std::string& number : numbers) text += " " + PadLeft(number, kNarrowNumber);
    // The loss word is padded even when empty, so that the addresses start at the same place in
    // each line.
    text += " " + PadRight(loss, lossWidth) + " " + address;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 1);
  std::vector<std::string> headers;
  for (std::size_t i = 0; i < kShown; ++i) headers.push_back(Text(kNumbers[i].header));
  lines.push_back(line(Text(kHopHeader), headers, lossHeader, Text(kAddressHeader)));
  for (const Row& row : rows) {
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < kShown; ++i) numbers.push_back(kNumbers[i].cell(row));
    lines.push_back(line(std::to_string(row.hop), numbers, LossCellText(row), AddressCell(row)));
  }
  return lines;
}

std::string TextTable(const std::vector<Row>& rows) {
  std::string out;
  for (const std::string& line : TableLines(rows)) out += line + "\n";
  return out;
}

namespace {

// The shortest text that reads back as the same double.
std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer holds every value and
  // the error code need not be looked at.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// An undefined time gives an empty field, not the dash of the screen tables, so the column holds
// nothing but numbers.
std::string Number(const std::optional<double>& value) { return value ? Number(*value) : std::string(); }

// Fixed words that do not follow the window's language, unlike LossMarkText, so a program reading
// the CSV can compare them.
const char* LossKindName(LossMark mark) {
  switch (mark) {
    case LossMark::Router:
      return "router";
    case LossMark::Path:
      return "path";
    case LossMark::Undetermined:
      return "undetermined";
    case LossMark::None:
      break;
  }
  return "none";
}

// Who runs the row's address, when found.
const asinfo::AsAnswer* Found(const Row& r) {
  // The test for an empty list is what allows CsvTable to take asns.front() without asking again.
  return r.owner && r.owner->kind == asinfo::AsAnswer::Kind::Found && !r.owner->asns.empty() ? &*r.owner : nullptr;
}

}  // namespace

// The header and the fields are written separately and must keep the same order: 13 columns, or 17
// with owners. The message is not among them, so a hop that never answered has an empty address
// field.
std::string CsvTable(const std::vector<Row>& rows, bool owners) {
  std::string out = "hop,address,name,loss_pct,sent,last,avg,best,worst,stdev,jitter_avg,loss_kind,path_loss_start";
  out += owners ? ",asn,as_name,prefix,country\r\n" : "\r\n";
  for (const Row& r : rows) {
    std::vector<std::string> fields = {std::to_string(r.hop), r.address,      r.name,         Number(r.loss_pct),
                                       std::to_string(r.sent), Number(r.last), Number(r.avg),  Number(r.best),
                                       Number(r.worst),        Number(r.stdev), Number(r.jitter_avg), LossKindName(r.loss),
                                       r.path_loss_start ? "true" : "false"};
    // A row without a known owner still gets four empty fields; otherwise its line would be
    // shorter than the header. Where several AS numbers are known, only the first is written.
    if (owners) {
      const asinfo::AsAnswer* found = Found(r);
      fields.push_back(found ? std::to_string(found->asns.front()) : std::string());
      fields.push_back(found ? found->name : std::string());
      fields.push_back(found ? found->prefix : std::string());
      fields.push_back(found ? found->country : std::string());
    }
    bool first = true;
    for (const std::string& field : fields) {
      if (!first) out += ',';
      first = false;
      report::AppendCsvField(out, field);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace watch
