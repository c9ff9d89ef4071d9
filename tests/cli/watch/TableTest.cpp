// The rounds table as text and CSV, the widths of its cells, and its rows
// from a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "report/table/RoundsRows.h"
#include "report/table/Table.h"
#include "report/table/TextWidth.h"
#include "trace/rounds/RunRounds.h"

namespace {

using watch::LossMark;
using watch::Row;

struct WidthCase {
  const char* text;
  int width;
};

const WidthCase kWidths[] = {
    {"", 0},
    {"10.0.0.1", 8},
    {"转发", 4},
    {"丢包%", 5},
    {"e\xcc\x81", 1},        // e and a combining acute accent
    {"\xff" "a", 2},         // a byte that is not UTF-8 counts one column
    {"\xe8\xbd", 2},         // a character cut short: each byte one column
    {"ｆｕｌｌ", 8},          // full-width Latin
};

TEST(TextWidth, DisplayWidth) {
  for (const WidthCase& c : kWidths) EXPECT_EQ(watch::DisplayWidth(c.text), c.width) << c.text;
}

struct FitCase {
  const char* text;
  int width;
  const char* fitted;
};

const FitCase kFits[] = {
    {"router.example", 20, "router.example"},
    {"router.example", 7, "router…"},
    {"路由器一号", 5, "路由…"},   // cut at a character's edge: 4 columns and the ellipsis
    {"路由器一号", 6, "路由…"},   // the third character would need 7
    {"abc", 0, ""},
    {"abc", 1, "…"},
};

TEST(TextWidth, FitWidthCutsAtACharactersEdge) {
  for (const FitCase& c : kFits) {
    EXPECT_EQ(watch::FitWidth(c.text, c.width), c.fitted) << c.text << " in " << c.width;
    EXPECT_LE(watch::DisplayWidth(watch::FitWidth(c.text, c.width)), c.width);
  }
}

TEST(TextWidth, PaddingCountsColumnsNotBytes) {
  EXPECT_EQ(watch::PadLeft("转发", 6), "  转发");
  EXPECT_EQ(watch::PadRight("转发", 6), "转发  ");
  EXPECT_EQ(watch::PadLeft("toolong", 3), "toolong");
}

TEST(TextWidth, PrintableReplacesControls) {
  EXPECT_EQ(watch::Printable("a\x1b[2Jb"), "a?[2Jb");
  EXPECT_EQ(watch::Printable("x\ny\t\x7f"), "x?y??");
  EXPECT_EQ(watch::Printable("c1\xc2\x9b" "d"), "c1?d");  // CSI as a C1 character
  EXPECT_EQ(watch::Printable("bad\xff"), "bad?");
  EXPECT_EQ(watch::Printable("路由器"), "路由器");
}

std::vector<Row> SomeRows() {
  std::vector<Row> rows(3);
  rows[0] = {1, "10.77.1.2", "r1.lab", "", 0, 10, 1.25, 1.5, 1, 2, 0.5, 0.25, LossMark::None, {}};
  rows[1] = {2, "", "", "请求超时", 100, 10, {}, {}, {}, {}, {}, {}, LossMark::Router, {}};
  rows[2] = {3, "2001:db8:77:3::2", "", "", 25, 12, 3, 3, 3, 3, 0, 0, LossMark::Path, {}};
  return rows;
}

// The display column where the text at `at` in line ends.
int EndColumn(const std::string& line, std::size_t at, std::size_t length) {
  return watch::DisplayWidth(line.substr(0, at + length));
}

TEST(Table, TheTextTableLinesUp) {
  const std::vector<std::string> lines = watch::TableLines(SomeRows());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("转发", 0), 0u);  // the hop column is as wide as its header
  EXPECT_EQ(lines[1].rfind("   1  10.77.1.2", 0), 0u);  // the numbers right-aligned under it
  for (const char* header : {"转发", "地址", "丢包%", "发送", "最近", "平均", "最小", "最大", "偏差", "抖动", "丢包类型"})
    EXPECT_NE(lines[0].find(header), std::string::npos) << header;
  // Each number ends under its header: the loss and the jitter columns.
  const int lossEnd = EndColumn(lines[0], lines[0].find("丢包%"), std::strlen("丢包%"));
  const int jitterEnd = EndColumn(lines[0], lines[0].find("抖动"), std::strlen("抖动"));
  struct Cell {
    std::size_t line;
    const char* loss;
    const char* jitter;
  };
  for (const Cell& cell : {Cell{1, "0.0", "0.2"}, Cell{2, "100.0", "-"}, Cell{3, "25.0", "0.0"}}) {
    const std::string& line = lines[cell.line];
    const std::size_t loss = line.find(std::string(" ") + cell.loss + " ");
    ASSERT_NE(loss, std::string::npos) << line;
    EXPECT_EQ(EndColumn(line, loss + 1, std::strlen(cell.loss)), lossEnd) << line;
    // The jitter is the last number: right before the mark (or the end).
    std::size_t jitter = line.rfind(std::string(" ") + cell.jitter);
    ASSERT_NE(jitter, std::string::npos) << line;
    EXPECT_EQ(EndColumn(line, jitter + 1, std::strlen(cell.jitter)), jitterEnd) << line;
  }
  EXPECT_NE(lines[1].find("10.77.1.2 (r1.lab)"), std::string::npos);
  EXPECT_NE(lines[2].find("请求超时"), std::string::npos);
  EXPECT_NE(lines[2].find("路由器"), std::string::npos);
  EXPECT_NE(lines[3].find("路径"), std::string::npos);
  EXPECT_EQ(lines[1].find("路"), std::string::npos);  // no mark without loss
  for (const std::string& line : lines) EXPECT_NE(line.back(), ' ') << line;
  EXPECT_EQ(watch::TextTable(SomeRows()), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n");
}

TEST(Table, ANarrowScreenShortensTheAddressesThenCutsTheLines) {
  for (int width : {200, 100, 80, 40}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = watch::TableLines(SomeRows(), width);
    for (const std::string& line : lines) EXPECT_LE(watch::DisplayWidth(line), width) << line;
  }
  // Wide enough: nothing cut.
  const std::vector<std::string> wide = watch::TableLines(SomeRows(), 200);
  EXPECT_EQ(wide, watch::TableLines(SomeRows()));
  // An address column narrower than its cells ends them with an ellipsis.
  const std::vector<std::string> narrow = watch::TableLines(SomeRows(), 90);
  EXPECT_NE(narrow[1].find("…"), std::string::npos) << narrow[1];
}

TEST(Table, Csv) {
  std::vector<Row> rows = SomeRows();
  rows[0].name = "a,\"b\"";
  rows[2].path_loss_start = true;
  EXPECT_EQ(watch::CsvTable(rows),
            "hop,address,name,loss_pct,sent,last,avg,best,worst,stdev,jitter_avg,loss_kind,path_loss_start\r\n"
            "1,10.77.1.2,\"a,\"\"b\"\"\",0,10,1.25,1.5,1,2,0.5,0.25,none,false\r\n"
            "2,,,100,10,,,,,,,router,false\r\n"
            "3,2001:db8:77:3::2,,25,12,3,3,3,3,0,0,path,true\r\n");
  EXPECT_EQ(watch::CsvTable({}),
            "hop,address,name,loss_pct,sent,last,avg,best,worst,stdev,jitter_avg,loss_kind,path_loss_start\r\n");
}

// Each loss kind of the run reaches the table as its own mark: the text of
// the terminal's and the window's lines and the CSV's name.
TEST(Table, EveryLossKindHasItsMarkInEveryTable) {
  struct KindCase {
    rounds::LossKind kind;
    const char* text;
    const char* csv;
  };
  const KindCase cases[] = {{rounds::LossKind::None, "", "none"},
                            {rounds::LossKind::Router, "路由器", "router"},
                            {rounds::LossKind::Path, "路径", "path"},
                            {rounds::LossKind::Undetermined, "待定", "undetermined"}};
  ASSERT_EQ(std::size(cases), std::size(rounds::kLossKinds));
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.csv);
    std::vector<Row> rows = SomeRows();
    rows.resize(1);
    rows[0].loss = watch::MarkOf(c.kind);
    EXPECT_STREQ(watch::LossMarkText(rows[0].loss).c_str(), c.text);
    const std::string csv = watch::CsvTable(rows);
    EXPECT_NE(csv.find(std::string(",") + c.csv + ",false\r\n"), std::string::npos) << csv;
    const std::string wide = watch::TableLines(rows).at(1);
    const std::string narrow = watch::NarrowTableLines(rows).at(1);
    if (*c.text == '\0') {
      EXPECT_EQ(wide.find("路"), std::string::npos) << wide;
      EXPECT_EQ(wide.find("待"), std::string::npos) << wide;
    } else {
      EXPECT_EQ(wide.substr(wide.size() - std::strlen(c.text)), c.text) << wide;
      EXPECT_NE(narrow.find(std::string(" ") + c.text + " "), std::string::npos) << narrow;
    }
  }
}

// The hop where loss on the path starts reads so in both tables and in the
// CSV; the later hops of the same loss keep their kind.
TEST(Table, TheStartOfPathLossIsMarked) {
  std::vector<Row> rows = SomeRows();
  rows.push_back(rows[2]);
  rows[3].hop = 4;
  rows[2].path_loss_start = true;
  const std::vector<std::string> wide = watch::TableLines(rows);
  const std::vector<std::string> narrow = watch::NarrowTableLines(rows);
  ASSERT_EQ(wide.size(), 5u);
  ASSERT_EQ(narrow.size(), 5u);
  EXPECT_EQ(wide[3].substr(wide[3].size() - std::strlen("路径起点")), "路径起点") << wide[3];
  EXPECT_EQ(wide[4].substr(wide[4].size() - std::strlen(" 路径")), " 路径") << wide[4];
  EXPECT_NE(narrow[3].find(" 路径起点 "), std::string::npos) << narrow[3];
  EXPECT_EQ(narrow[4].find("路径起点"), std::string::npos) << narrow[4];
  // The kind column is as wide as its header: the mark fits it.
  EXPECT_EQ(watch::DisplayWidth(narrow[3]) - watch::DisplayWidth(rows[2].address),
            watch::DisplayWidth(narrow[4]) - watch::DisplayWidth(rows[3].address));
  const std::string csv = watch::CsvTable(rows);
  EXPECT_NE(csv.find("\r\n3,2001:db8:77:3::2,,25,12,3,3,3,3,0,0,path,true\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n4,2001:db8:77:3::2,,25,12,3,3,3,3,0,0,path,false\r\n"), std::string::npos) << csv;
  // Only loss on the path starts.
  rows[1].path_loss_start = true;
  EXPECT_STREQ(watch::LossCellText(rows[1]).c_str(), "路由器");
}

asinfo::AsAnswer Owner(asinfo::AsAnswer::Kind kind, std::uint32_t asn = 0, std::string name = {}) {
  asinfo::AsAnswer owner;
  owner.kind = kind;
  if (asn != 0) {
    owner.asns = {asn};
    owner.prefix = "10.77.1.0/24";
    owner.country = "ZZ";
  }
  owner.name = std::move(name);
  return owner;
}

// Who runs an address ends its cell as it ends a hop line; the CSV has the
// one-shot CSV's owner columns when the run asked, empty where not found.
TEST(Table, OwnersEndTheAddressCellAndHaveTheirColumns) {
  std::vector<Row> rows = SomeRows();
  rows[0].owner = Owner(asinfo::AsAnswer::Kind::Found, 64501, "ROUTERS");
  rows[2].owner = Owner(asinfo::AsAnswer::Kind::Unknown);
  const std::vector<std::string> lines = watch::TableLines(rows);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("10.77.1.2 (r1.lab) [AS64501 ROUTERS] "), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("2001:db8:77:3::2 [AS?] "), std::string::npos) << lines[3];
  EXPECT_EQ(watch::CsvTable(rows, true),
            "hop,address,name,loss_pct,sent,last,avg,best,worst,stdev,jitter_avg,loss_kind,path_loss_start,asn,as_name,"
            "prefix,country\r\n"
            "1,10.77.1.2,r1.lab,0,10,1.25,1.5,1,2,0.5,0.25,none,false,64501,ROUTERS,10.77.1.0/24,ZZ\r\n"
            "2,,,100,10,,,,,,,router,false,,,,\r\n"
            "3,2001:db8:77:3::2,,25,12,3,3,3,3,0,0,path,false,,,,\r\n");
  // Not asked: the columns as before.
  EXPECT_EQ(watch::CsvTable(rows), watch::CsvTable(SomeRows()));
}

// A name from the network that a spreadsheet would take for a formula is
// guarded as in the one-shot CSV report.
TEST(Table, CsvGuardsFormulas) {
  std::vector<Row> rows = SomeRows();
  rows[0].name = "=HYPERLINK(\"http://x/\")";
  rows[2].name = "-Reserved AS-";
  const std::string csv = watch::CsvTable(rows);
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"http://x/\"\")\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'-Reserved AS-,"), std::string::npos) << csv;
}

TEST(RoundsRows, RowsOfARun) {
  rounds::RunRounds run(5);
  const auto at = rounds::TimePoint{} + std::chrono::seconds(1);
  for (int round = 0; round < 4; ++round) {
    run.Sent(1, round, at);
    run.Answered(1, round, at, {2.0 + round, "10.77.1.2", false});
    run.Sent(2, round, at);
    run.Lost(2, round, at);
    run.Sent(4, round, at);
    run.Answered(4, round, at, {4, "10.77.4.2", round % 2 == 0});
  }
  const std::vector<Row> rows = watch::RowsOf(
      run.View(), [](const std::string& address) { return address == "10.77.1.2" ? "r1.lab" : ""; },
      // Only a hop that lost its requests has a message.
      [](int hop) { return hop == 2 ? "hop 2 silent" : ""; },
      [](const std::string& address) -> std::optional<asinfo::AsAnswer> {
        if (address == "10.77.1.2") return Owner(asinfo::AsAnswer::Kind::Found, 64501, "ROUTERS");
        return std::nullopt;
      });
  ASSERT_EQ(rows.size(), 3u);  // hop 3 was never sent to
  ASSERT_TRUE(rows[0].owner);
  EXPECT_EQ(rows[0].owner->asns, (std::vector<std::uint32_t>{64501}));
  EXPECT_FALSE(rows[1].owner);  // no address, nothing to own
  EXPECT_FALSE(rows[2].owner);
  EXPECT_EQ(rows[0].hop, 1);
  EXPECT_EQ(rows[0].name, "r1.lab");
  EXPECT_EQ(rows[0].sent, 4u);
  EXPECT_EQ(rows[0].avg, 3.5);
  EXPECT_EQ(rows[0].loss, LossMark::None);
  EXPECT_EQ(rows[1].hop, 2);
  EXPECT_EQ(rows[1].message, "hop 2 silent");
  EXPECT_DOUBLE_EQ(rows[1].loss_pct, 100);
  EXPECT_EQ(rows[1].loss, LossMark::Router);
  EXPECT_FALSE(rows[1].avg);
  EXPECT_EQ(rows[2].hop, 4);
  EXPECT_TRUE(rows[2].name.empty());
}

// A hop that sent nothing has a row only when it says why it cannot send.
TEST(RoundsRows, HopThatCouldNotBeProbedHasARowWithWhy) {
  rounds::RunRounds run(3);
  const auto at = rounds::TimePoint{} + std::chrono::seconds(1);
  run.Sent(1, 0, at);
  run.Answered(1, 0, at, {2.0, "10.77.1.2", false});
  run.Unprobed(3);
  const std::vector<Row> rows =
      watch::RowsOf(run.View(), nullptr, [](int hop) { return hop == 3 ? "no socket" : ""; }, nullptr);
  ASSERT_EQ(rows.size(), 2u);  // hop 2 has neither requests nor a reason
  EXPECT_EQ(rows[1].hop, 3);
  EXPECT_EQ(rows[1].message, "no socket");
  EXPECT_EQ(rows[1].sent, 0u);
  EXPECT_FALSE(rows[1].avg);
}

}  // namespace
