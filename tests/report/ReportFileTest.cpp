// Report files against what the shell's `>` does to a file: every kind of
// target a user may name, what the file keeps, what is refused, and that no
// temporary file stays behind. The suite runs as root and, through the
// unprivileged runner of tests/report/CMakeLists.txt, as a normal user; cases
// that hold for only one of them say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/ReportFile.h"
#include "tests/cli/Files.h"

namespace {

using clitest::FolderEntries;
using clitest::ReadFile;
using clitest::WriteFile;

constexpr const char* kOlder = "older report\n";
constexpr const char* kNewer = "the newer report, longer than the older one\n";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool Root() { return geteuid() == 0; }

struct stat Stat(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

// An access ACL that lets user 65534 read the file, as setfacl -m u:65534:r writes it.
bool SetReadAcl(const std::string& path) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  struct {
    std::uint32_t version = 2;
    Entry entries[5] = {{0x01, 6, ~0u}, {0x02, 4, kNobody}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 4, ~0u}};
  } acl;
  return setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    folder_ = temp_.Path();
    old_ = umask(022);
  }
  void TearDown() override {
    umask(old_);
    report::testing::SetAfterTemporaryMade(nullptr);
    report::testing::ForceNamedTemporary(false);
    report::testing::ResetAbandoned();
    chmod(folder_.c_str(), 0700);  // for its removal
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  clitest::TempFolder temp_;
  std::string folder_;
  mode_t old_ = 0;
};

// A regular file that is ours, in a folder of ours, of each kind that a new
// file in its place would betray; after the write each still is what it was,
// with the new bytes, and the folder holds nothing else.
struct Kept {
  const char* what;
  bool rootOnly;
  // Makes the target (its content is kOlder) and returns the name to write;
  // false when this system cannot make it.
  std::function<bool(const std::string& folder, std::string& target)> make;
  std::function<void(const std::string& folder, const std::string& target)> check;
  std::set<std::string> entries;
};

TEST_F(ReportFileTest, TheFileWrittenKeepsWhatItWas) {
  const std::vector<Kept> cases = {
      {"a new file takes the mode mask", false,
       [](const std::string&, std::string&) { return true; },
       [](const std::string&, const std::string& target) { EXPECT_EQ(Stat(target).st_mode & 07777, 0644u); },
       {"r"}},
      {"its mode", false,
       [](const std::string&, std::string& target) { return chmod(target.c_str(), 0640) == 0; },
       [](const std::string&, const std::string& target) { EXPECT_EQ(Stat(target).st_mode & 07777, 0640u); },
       {"r"}},
      {"its hard links", false,
       [](const std::string& folder, std::string& target) {
         return link(target.c_str(), (folder + "/other").c_str()) == 0;
       },
       [](const std::string& folder, const std::string& target) {
         EXPECT_EQ(Stat(target).st_nlink, 2u);
         EXPECT_EQ(ReadFile(folder + "/other"), kNewer);
       },
       {"r", "other"}},
      {"a symbolic link to it", false,
       [](const std::string& folder, std::string& target) {
         const bool made = symlink("r", (folder + "/link").c_str()) == 0;
         target = folder + "/link";
         return made;
       },
       [](const std::string& folder, const std::string& target) {
         EXPECT_TRUE(S_ISLNK(Stat(target).st_mode));
         EXPECT_EQ(ReadFile(folder + "/r"), kNewer);
       },
       {"r", "link"}},
      {"its extended attributes", false,
       [](const std::string&, std::string& target) {
         return setxattr(target.c_str(), "user.halvoro", "kept", 4, 0) == 0;
       },
       [](const std::string&, const std::string& target) {
         char value[8] = {};
         EXPECT_EQ(getxattr(target.c_str(), "user.halvoro", value, sizeof value), 4);
         EXPECT_STREQ(value, "kept");
       },
       {"r"}},
      {"its ACL", false, [](const std::string&, std::string& target) { return SetReadAcl(target); },
       [](const std::string&, const std::string& target) {
         EXPECT_GT(getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0), 0);
       },
       {"r"}},
      {"another user's owner and group", true,
       [](const std::string&, std::string& target) { return chown(target.c_str(), kNobody, kNogroup) == 0; },
       [](const std::string&, const std::string& target) {
         EXPECT_EQ(Stat(target).st_uid, kNobody);
         EXPECT_EQ(Stat(target).st_gid, kNogroup);
       },
       {"r"}},
      {"a name of 250 characters", false,
       [](const std::string& folder, std::string& target) {
         const std::string longer = folder + "/" + std::string(250, 'n');
         const bool made = rename(target.c_str(), longer.c_str()) == 0;
         target = longer;
         return made;
       },
       [](const std::string&, const std::string&) {}, {std::string(250, 'n')}},
  };
  for (const Kept& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !Root()) continue;
    std::system(("rm -rf '" + folder_ + "'/*").c_str());
    std::string target = Path("r");
    const bool fresh = std::string(c.what).find("new file") != std::string::npos;
    if (!fresh) WriteFile(target, kOlder);
    if (!c.make(folder_, target)) {
      std::printf("[ SKIPPED  ] %s: not on this file system (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    const ino_t inode = Stat(target).st_ino;
    EXPECT_EQ(report::CheckReportFile(target), "");
    EXPECT_EQ(report::WriteReportFile(target, kNewer), "");
    EXPECT_EQ(ReadFile(target), kNewer);
    if (!fresh && std::string(c.what) != "its mode" && std::string(c.what).find("250") == std::string::npos) {
      EXPECT_EQ(Stat(target).st_ino, inode) << "written in place";
    }
    c.check(folder_, target);
    EXPECT_EQ(FolderEntries(folder_), c.entries);
  }
}

// What the shell's `>` refuses is refused, before the trace and at the write,
// and the older file is left as it was; what it takes is taken.
TEST_F(ReportFileTest, RefusesWhatTheShellRefusesAndTakesWhatItTakes) {
  const std::string target = Path("ro.txt");
  WriteFile(target, kOlder);
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  if (Root()) {
    // Root's `>` writes a file whatever its mode.
    EXPECT_EQ(report::CheckReportFile(target), "");
    EXPECT_EQ(report::WriteReportFile(target, kNewer), "");
    EXPECT_EQ(ReadFile(target), kNewer);
  } else {
    EXPECT_EQ(report::CheckReportFile(target), "Permission denied");
    EXPECT_EQ(report::WriteReportFile(target, kNewer), "Permission denied");
    EXPECT_EQ(ReadFile(target), kOlder);
  }
  EXPECT_EQ(Stat(target).st_mode & 07777, 0444u);

  // A file we may write in a folder we may not: written in place. A new
  // file there is refused.
  const std::string open = Path("open.txt");
  WriteFile(open, kOlder);
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  EXPECT_EQ(report::CheckReportFile(open), "");
  EXPECT_EQ(report::WriteReportFile(open, kNewer), "");
  EXPECT_EQ(ReadFile(open), kNewer);
  if (!Root()) {
    EXPECT_EQ(report::CheckReportFile(Path("new.txt")), "Permission denied");
    EXPECT_EQ(report::WriteReportFile(Path("new.txt"), kNewer), "Permission denied");
  }
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"ro.txt", "open.txt"}));

  EXPECT_EQ(report::WriteReportFile(folder_, kNewer), "Is a directory");
  EXPECT_EQ(report::CheckReportFile(Path("ro.txt/x")), "Not a directory");
}

// Descriptors and pipes are written in place, as they are: a named pipe, a
// pipe through /proc/self/fd/N and /dev/fd/N (what `>(gzip > x)` hands over),
// and a link to a file that does not exist yet, which `>` creates.
TEST_F(ReportFileTest, PipesAndDescriptorsAreWrittenInPlace) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  for (const std::string& name :
       {"/proc/self/fd/" + std::to_string(ends[1]), "/dev/fd/" + std::to_string(ends[1])}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(report::CheckReportFile(name), "");
    EXPECT_EQ(report::WriteReportFile(name, kNewer), "");
    std::string got(std::string(kNewer).size(), '\0');
    EXPECT_EQ(read(ends[0], got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, kNewer);
  }
  close(ends[0]);
  close(ends[1]);

  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(fifo); });
  EXPECT_EQ(report::CheckReportFile(fifo), "");
  const std::string written = report::WriteReportFile(fifo, kNewer);
  EXPECT_EQ(written, "");
  if (!written.empty()) close(open(fifo.c_str(), O_WRONLY));  // lets the reader go
  reader.join();
  EXPECT_EQ(got, kNewer);

  ASSERT_EQ(symlink("made", Path("dangling").c_str()), 0);
  EXPECT_EQ(report::WriteReportFile(Path("dangling"), kNewer), "");
  EXPECT_EQ(ReadFile(Path("made")), kNewer);
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"fifo", "dangling", "made"}));
}

// The second Ctrl+C while the report is being written, unnamed or under a
// hidden name: the program ends, and neither a temporary file nor the new
// report is left, the older one is.
TEST_F(ReportFileTest, AbandonedWriteLeavesNoTemporaryFile) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
    report::testing::ResetAbandoned();
    report::testing::ForceNamedTemporary(named);
    const std::string target = Path("route.json");
    WriteFile(target, kOlder);
    static std::string* folder;
    static std::set<std::string> during;
    folder = &folder_;
    report::testing::SetAfterTemporaryMade([] {
      during = FolderEntries(*folder);
      report::AbandonReportFile();
    });
    EXPECT_NE(report::WriteReportFile(target, kNewer), "");
    EXPECT_EQ(during.size(), named ? 2u : 1u);
    EXPECT_EQ(FolderEntries(folder_), std::set<std::string>{"route.json"});
    EXPECT_EQ(ReadFile(target), kOlder);
  }
}

}  // namespace
