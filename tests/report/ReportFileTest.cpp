// Report files against what the shell's `>` does to a file: every kind of
// target a user may name, what the file keeps, what is refused, and that no
// temporary file stays behind. The suite runs as root and, through the
// unprivileged runner of tests/report/CMakeLists.txt, as a normal user; cases
// that hold for only one of them say so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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
    report::testing::ForceNoFallocate(false);
    report::testing::ResetAbandoned();
    chmod(folder_.c_str(), 0700);  // for its removal
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A new named pipe, and its reader's end (opened without waiting), or -1.
  static int FifoWithReader(const std::string& fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
    return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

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

  // A named pipe with its reader: the check opens it and keeps it open, so
  // the reader sees no end before the report has come.
  const std::string fifo = Path("fifo");
  const int reader = FifoWithReader(fifo);
  ASSERT_GE(reader, 0);
  {
    report::ReportFile file(fifo);
    EXPECT_EQ(file.Check(), "");
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), -1) << "the reader saw the end before the report";
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(file.Write(kNewer), "");
  }
  std::string got(std::string(kNewer).size(), '\0');
  EXPECT_EQ(read(reader, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  EXPECT_EQ(got, kNewer);
  close(reader);

  ASSERT_EQ(symlink("made", Path("dangling").c_str()), 0);
  EXPECT_EQ(report::WriteReportFile(Path("dangling"), kNewer), "");
  EXPECT_EQ(ReadFile(Path("made")), kNewer);
  EXPECT_EQ(FolderEntries(folder_), (std::set<std::string>{"fifo", "dangling", "made"}));
}

// A named pipe that nobody reads is refused at once, by the check and by the
// write, instead of waiting for a reader that may never come.
TEST_F(ReportFileTest, NamedPipeWithoutAReaderIsRefusedWithoutWaiting) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  report::ReportFile file(fifo);
  ASSERT_EQ(file.Check(), report::kNoReader);
  // (Asked only once the check has refused: before, the write waited for ever.)
  EXPECT_EQ(file.Write(kNewer), report::kNoReader);
  EXPECT_EQ(report::WriteReportFile(fifo, kNewer), report::kNoReader);
}

// A pipe whose reader has gone, as a descriptor of ours and as a named pipe
// whose reader left after the check: the write says "Broken pipe", and the
// process lives on, though it does not ignore SIGPIPE (the window does not).
TEST_F(ReportFileTest, PipeWhoseReaderWentFailsWithoutEndingTheProcess) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(report::WriteReportFile("/proc/self/fd/" + std::to_string(ends[1]), kNewer), "Broken pipe");
  close(ends[1]);

  const std::string fifo = Path("fifo");
  const int reader = FifoWithReader(fifo);
  ASSERT_GE(reader, 0);
  report::ReportFile file(fifo);
  ASSERT_EQ(file.Check(), "");
  close(reader);
  EXPECT_EQ(file.Write(kNewer), "Broken pipe");

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE is left pending";
}

// A name of one of our own descriptors is written through that descriptor,
// at its offset and with its O_APPEND, as `-o /dev/stdout >> log` asks: what
// the file held before stays. One opened for reading only is refused.
TEST_F(ReportFileTest, OwnDescriptorsAreWrittenAtTheirOffset) {
  struct Case {
    const char* what;
    int flags;
  };
  for (const Case& c : {Case{"appending (>>)", O_WRONLY | O_APPEND}, Case{"at its offset (> then more)", O_WRONLY}}) {
    for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
      SCOPED_TRACE(std::string(c.what) + " through " + prefix);
      const std::string log = Path("log");
      WriteFile(log, "");
      const int fd = open(log.c_str(), c.flags);  // inherited: not close-on-exec
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, kOlder, std::strlen(kOlder)), static_cast<ssize_t>(std::strlen(kOlder)));
      const std::string name = prefix + std::to_string(fd);
      EXPECT_EQ(report::CheckReportFile(name), "");
      EXPECT_EQ(report::WriteReportFile(name, kNewer), "");
      EXPECT_EQ(report::WriteReportFile(name, kNewer), "");
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(std::strlen(kOlder) + 2 * std::strlen(kNewer)));
      close(fd);
      EXPECT_EQ(ReadFile(log), std::string(kOlder) + kNewer + kNewer);
    }
  }
  const int readOnly = open(Path("log").c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(report::CheckReportFile("/dev/fd/" + std::to_string(readOnly)), "Bad file descriptor");
  EXPECT_EQ(report::WriteReportFile("/dev/fd/" + std::to_string(readOnly), kNewer), "Bad file descriptor");
  close(readOnly);
  EXPECT_EQ(ReadFile(Path("log")), std::string(kOlder) + kNewer + kNewer);
}

// A name as long as a path may be (4095 bytes) takes a report as a short one
// does, new or replacing, whatever the temporary file's name: the check that
// passes before the trace holds at its end.
TEST_F(ReportFileTest, NameOfTheLongestPathTakesTheReport) {
  std::string folder = folder_;
  const std::string name = "r.json";
  while (folder.size() + 1 + name.size() < 4095) {
    const std::size_t room = 4095 - folder.size() - 1 - name.size() - 1;  // "/part" before "/r.json"
    folder += "/" + std::string(std::min<std::size_t>(200, std::max<std::size_t>(room, 1)), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size() << ": " << std::strerror(errno);
  }
  const std::string target = folder + "/" + name;
  ASSERT_EQ(target.size(), 4095u);
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary, " + (existing ? "replacing" : "new"));
      report::testing::ForceNamedTemporary(named);
      unlink(target.c_str());
      if (existing) WriteFile(target, kOlder);
      EXPECT_EQ(report::CheckReportFile(target), "");
      EXPECT_EQ(report::WriteReportFile(target, kNewer), "");
      EXPECT_EQ(ReadFile(target), kNewer);
      EXPECT_EQ(FolderEntries(folder), std::set<std::string>{name});
    }
  }
}

// Where the file system cannot reserve room, a file written in place gets its
// blocks by writing before any old byte changes: longer, shorter and sparse
// old files all end as the report, nothing more.
TEST_F(ReportFileTest, InPlaceWithoutFallocateEndsAsTheReport) {
  report::testing::ForceNoFallocate(true);
  const std::string longer(100000, 'L');
  struct Case {
    const char* what;
    std::string older;
    off_t hole;  // a hole of this many bytes before the older bytes
    std::string report;
  };
  const Case cases[] = {
      {"shorter than the report", kOlder, 0, longer},
      {"longer than the report", longer, 0, kNewer},
      {"sparse", "tail", 200000, longer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Path("linked");
    unlink(target.c_str());
    unlink(Path("other").c_str());
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, c.older.data(), c.older.size(), c.hole), static_cast<ssize_t>(c.older.size()));
    close(fd);
    ASSERT_EQ(link(target.c_str(), Path("other").c_str()), 0);  // two links: written in place
    const ino_t inode = Stat(target).st_ino;
    EXPECT_EQ(report::WriteReportFile(target, c.report), "");
    EXPECT_TRUE(ReadFile(target) == c.report) << ReadFile(target).size() << " bytes";
    EXPECT_EQ(Stat(target).st_ino, inode);
  }
}

// A file written in place on a file system without fallocate (ext2) that is
// full: the write must find the disk full before any old byte changes (an
// old file of several pages, whose first pages need no new block, shows a
// write that went over them first). Where it has room, the report is written and the file keeps
// its owner. A real ext2 image of 2 MB on a loop device, mounted in a mount
// namespace of a child process of its own, so that nothing outlives the test.
TEST_F(ReportFileTest, FullExt2WithoutFallocateKeepsTheOlderFile) {
  if (!Root()) GTEST_SKIP() << "needs root for a loop mount";
  if (access("/usr/sbin/mkfs.ext2", X_OK) != 0 && access("/sbin/mkfs.ext2", X_OK) != 0)
    GTEST_SKIP() << "no mkfs.ext2 (e2fsprogs)";
  const std::string image = Path("ext2.img");
  const std::string mount = Path("mnt");
  ASSERT_EQ(mkdir(mount.c_str(), 0700), 0);
  if (std::system(("PATH=/usr/sbin:/sbin:$PATH mkfs.ext2 -q -F -m 0 -b 1024 '" + image + "' 2048").c_str()) != 0)
    GTEST_SKIP() << "mkfs.ext2 failed";
  int results[2];
  ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One line per finding, or "skip: why".
    auto say = [&](const std::string& line) {
      const std::string text = line + "\n";
      [[maybe_unused]] ssize_t n = write(results[1], text.data(), text.size());
    };
    if (unshare(CLONE_NEWNS) != 0 || std::system("mount --make-rprivate / 2>/dev/null") != 0) {
      say("skip: no private mount namespace");
      _exit(0);
    }
    if (std::system(("mount -t ext2 -o loop '" + image + "' '" + mount + "' 2>/dev/null").c_str()) != 0) {
      say("skip: no loop mount here");
      _exit(0);
    }
    const std::string older(20000, 'o');  // pages that hold only old blocks come first
    const std::string target = mount + "/route.json";
    WriteFile(target, older);
    if (chown(target.c_str(), kNobody, kNogroup) != 0) say("chown failed");
    // With room: written in place, the owner kept.
    const std::string roomy(10000, 'r');
    const std::string roomyWrite = report::WriteReportFile(target, roomy);
    say("room: [" + roomyWrite + "] " + (ReadFile(target) == roomy ? "report" : "other") + " owner " +
        std::to_string(Stat(target).st_uid));
    WriteFile(target, older);
    // Full: a filler takes every free block.
    const int fill = open((mount + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(1024, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    for (std::size_t size = 512; size >= 1; size /= 2)
      while (write(fill, block.data(), size) > 0) {
      }
    close(fill);
    sync();
    const std::string fullWrite = report::WriteReportFile(target, std::string(65536, 'n'));
    say("full: [" + fullWrite + "] " + (ReadFile(target) == older ? "older" : "other") + " size " +
        std::to_string(Stat(target).st_size));
    _exit(0);
  }
  close(results[1]);
  std::string got;
  char buffer[512];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << got;
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;
  EXPECT_EQ(got, "room: [] report owner 65534\nfull: [No space left on device] older size 20000\n");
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
