// A report file read for the window: a regular file, or a link to one, is
// read; anything else is refused before it is opened for reading; no more
// than the limit and one byte is read, even where the size the file claims
// is wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "report/ReportFileReader.h"

namespace {

class ReportFileReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/halvoro-report-file-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  std::string Write(const char* name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  std::filesystem::path folder_;
};

TEST_F(ReportFileReader, ARegularFileOrALinkToOneIsReadWhole) {
  const std::string bytes(100, 'r');
  const std::string file = Write("report.json", bytes);
  std::filesystem::create_symlink(file, Path("link.json"));
  for (const std::string& path : {file, Path("link.json")}) {
    SCOPED_TRACE(path);
    const report::FileBytes read = report::ReadRegularFile(path, 100);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.bytes, bytes);
  }
}

TEST_F(ReportFileReader, WhatIsNoRegularFileOrTooLargeIsRefusedUnread) {
  Write("large.json", std::string(101, 'r'));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(Path("fifo"), Path("link-to-fifo"));
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/dev/zero", "这不是普通文件"},
      {Path("fifo"), "这不是普通文件"},  // no writer: opening it for reading would wait
      {Path("link-to-fifo"), "这不是普通文件"},
      {folder_.string(), "这不是普通文件"},
      {Path("large.json"), report::TooLargeReason()},
      {Path("missing.json"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const report::FileBytes read = report::ReadRegularFile(c.path, 100);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.bytes, "");
  }
}

// A file of the kernel's says it has no size and holds more: one byte beyond
// the limit is read, and the reader refuses the document as too large.
TEST_F(ReportFileReader, NoMoreThanTheLimitAndOneByteIsRead) {
  const report::FileBytes read = report::ReadRegularFile("/proc/self/maps", 10);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.bytes.size(), 11u);
  const std::string whole = report::ReadRegularFile("/proc/self/status", 1 << 20).bytes;
  EXPECT_NE(whole.find("Name:"), std::string::npos);
  EXPECT_LT(whole.size(), std::size_t{1} << 20);
}

TEST_F(ReportFileReader, AReportFileIsReadAsItsBytesAre) {
  EXPECT_EQ(report::ReadJsonReportFile(Write("text.json", "正在追踪路由")).error, "文件已损坏或不是 JSON");
  EXPECT_EQ(report::ReadJsonReportFile("/dev/zero").error, "这不是普通文件");
}

}  // namespace
