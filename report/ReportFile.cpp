#include "report/ReportFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <system_error>

namespace report {

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

// The short hidden name of a temporary file, taken relative to its folder.
constexpr const char* kTemporaryStem = ".halvoro-";

// How the report reaches the name.
enum class Way {
  Descriptor,  // one of the program's own descriptors: written through it
  NewFile,     // nothing there: a new file takes the name
  Replace,     // a regular file of ours alone: a new file replaces it
  InPlace,     // any other regular file (or a dangling symbolic link): written over
  Device,      // not a regular file: written as it is
};

struct Plan {
  Way way = Way::NewFile;
  std::string folder;  // of the name, for NewFile and Replace
  std::string name;    // the last part of the name, relative to the folder
  mode_t mode = 0;     // permission bits of the file replaced
  bool create = false; // InPlace through a dangling link: the file is made
  bool fifo = false;   // Device: a named pipe
  int fd = -1;         // Descriptor: the descriptor named
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasAttributes(const std::string& path) {
  // ACLs are attributes too (system.posix_acl_access).
  const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  return size > 0 || (size < 0 && errno != ENOTSUP);
}

bool MayWrite(const std::string& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// A new file in place of this one would change nothing a user can see.
bool OursAlone(const std::string& path, const struct stat& info, const std::string& folder) {
  return info.st_nlink == 1 && info.st_uid == geteuid() && info.st_gid == getegid() && !HasAttributes(path) &&
         MayWrite(path) && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// The descriptor a name such as /dev/stdout or /proc/self/fd/3 stands for,
// or -1.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const char* first = path.data() + prefix.size();
    const char* last = path.data() + path.size();
    int fd = -1;
    const auto [end, error] = std::from_chars(first, last, fd);
    if (error == std::errc() && end == last && first != last) return fd;
  }
  return -1;
}

// A descriptor the program was started with, which the name means: the
// standard three always (a closed one is refused as such), another one when
// it is open and came through exec (every descriptor the program opens itself
// is close-on-exec, so a name of one of those is taken as a path).
bool OwnDescriptor(int fd) {
  if (fd < 0) return false;
  if (fd <= 2) return true;
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

std::string PlanFor(const std::string& path, Plan& plan) {
  plan = {};
  if (const int fd = DescriptorNamed(path); OwnDescriptor(fd)) {
    plan.way = Way::Descriptor;
    plan.fd = fd;
    return {};
  }
  plan.folder = FolderOf(path);
  plan.name = NameOf(path);
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    // A new file; anything else (a file in the way of a folder, a folder
    // that cannot be searched, a name too long) is the answer.
    if (errno != ENOENT) return Reason(errno);
    // "folder/" names no file, as `>` says.
    return plan.name.empty() ? Reason(EISDIR) : std::string();
  }
  struct stat info = link;
  if (S_ISLNK(link.st_mode) && stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return Reason(errno);
    plan.way = Way::InPlace;  // `>` makes the file the link names
    plan.create = true;
    return {};
  }
  if (S_ISDIR(info.st_mode)) return Reason(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    plan.way = Way::Device;
    plan.fifo = S_ISFIFO(info.st_mode);
  } else if (!S_ISLNK(link.st_mode) && OursAlone(path, info, plan.folder)) {
    plan.way = Way::Replace;
    plan.mode = info.st_mode & 07777;
  } else {
    plan.way = Way::InPlace;
  }
  return {};
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset = 0) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

// The state shared with AbandonReportFile.
std::mutex publishMutex;          // held from a temporary's naming to its rename
int namedFolder = -1;             // guarded by publishMutex: the folder of namedTemporary
std::string namedTemporary;       // guarded by publishMutex, relative to namedFolder
bool abandoned = false;           // guarded by publishMutex
bool writingInPlace = false;      // guarded by publishMutex: a regular file is being written over
std::condition_variable inPlaceDone;
void (*afterTemporaryMade)() = nullptr;
std::atomic<bool> forceNamed{false};
std::atomic<bool> forceNoFallocate{false};

std::string RandomName() {
  static thread_local std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = kTemporaryStem;
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// The folder a new file goes to, open for the calls relative to it.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  // 0 or why the folder cannot be opened.
  int Open(const std::string& path) {
    fd_ = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0 ? 0 : errno;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A temporary file that becomes the report. Unnamed where the file system
// can (it needs /proc to be named later); else under a hidden name, known to
// AbandonReportFile from the start.
class Temporary {
 public:
  explicit Temporary(const Folder& folder) : folder_(folder.Fd()) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) close(fd_);
    Forget();
  }

  // 0 or why no temporary file can be made in the folder.
  int Make() {
    if (!forceNamed.load() && access("/proc/self/fd", X_OK) == 0) {
      fd_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ >= 0) return 0;
      // A file system without unnamed files says so in several ways.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    std::lock_guard lock(publishMutex);
    if (abandoned) return ECANCELED;
    for (;;) {
      const std::string name = RandomName();
      fd_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        Remember(name);
        unnamed_ = false;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
  }

  int Fd() const { return fd_; }
  bool Unnamed() const { return unnamed_; }

  // Closes the file; 0 or why it failed.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

  // Gives the finished file the name `target` in the folder: 0 or why not.
  int Publish(int fd, const std::string& target) {
    std::lock_guard lock(publishMutex);
    if (abandoned) return ECANCELED;
    if (unnamed_) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      for (;;) {
        const std::string name = RandomName();
        if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          Remember(name);
          break;
        }
        if (errno != EEXIST) return errno;
      }
    }
    if (renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
    name_.clear();
    namedTemporary.clear();
    namedFolder = -1;
    return 0;
  }

 private:
  // With publishMutex held.
  void Remember(const std::string& name) {
    name_ = namedTemporary = name;
    namedFolder = folder_;
  }
  void Forget() {
    if (name_.empty()) return;
    std::lock_guard lock(publishMutex);
    if (namedTemporary == name_ && namedFolder == folder_) {
      unlinkat(folder_, name_.c_str(), 0);
      namedTemporary.clear();
      namedFolder = -1;
    }
    name_.clear();
  }

  int folder_;
  int fd_ = -1;
  bool unnamed_ = true;
  std::string name_;
};

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int CheckNew(const Plan& plan) {
  Folder folder;
  if (const int error = folder.Open(plan.folder); error != 0) return error;
  Temporary temporary(folder);
  return temporary.Make();
}

std::string WriteNew(const Plan& plan, std::string_view bytes) {
  Folder folder;
  if (const int error = folder.Open(plan.folder); error != 0) return Reason(error);
  Temporary temporary(folder);
  if (const int error = temporary.Make(); error != 0) return Reason(error);
  if (afterTemporaryMade != nullptr) afterTemporaryMade();
  // An unnamed file has taken the mask already; a named one was made 0600.
  const bool setMode = plan.way == Way::Replace || !temporary.Unnamed();
  const mode_t mode = plan.way == Way::Replace ? plan.mode : NewFileMode();
  const int fd = temporary.Fd();
  int error = 0;
  if (!WriteAll(fd, bytes) || (setMode && fchmod(fd, mode) != 0) || fsync(fd) != 0) error = errno;
  if (error == 0) error = temporary.Publish(fd, plan.name);
  const int closed = temporary.Close();
  if (error == 0) error = closed;
  return error == 0 ? std::string() : Reason(error);
}

// Marks a write in place for AbandonReportFile, which lets it end.
class WritingInPlace {
 public:
  WritingInPlace() = default;
  WritingInPlace(const WritingInPlace&) = delete;
  WritingInPlace& operator=(const WritingInPlace&) = delete;
  // False when the program is ending: the write must not begin.
  bool Begin() {
    std::lock_guard lock(publishMutex);
    if (abandoned) return false;
    writingInPlace = begun_ = true;
    return true;
  }
  ~WritingInPlace() {
    if (!begun_) return;
    {
      std::lock_guard lock(publishMutex);
      writingInPlace = false;
    }
    inPlaceDone.notify_all();
  }

 private:
  bool begun_ = false;
};

bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The first `length` bytes of the file written over with themselves: what
// reads as a hole gets its blocks, and nothing changes. 0 or why not.
int RewriteItself(int fd, off_t length) {
  char buffer[64 * 1024];
  for (off_t at = 0; at < length;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(length - at, sizeof buffer));
    const ssize_t got = pread(fd, buffer, want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;  // shorter than it was: nothing more to keep
    if (!WriteAllAt(fd, std::string_view(buffer, static_cast<std::size_t>(got)), at)) return errno;
    at += got;
  }
  return 0;
}

// Room for `bytes` over a file of `old` bytes, taken before any of its bytes
// changes: 0, or why there is none (the file then is as it was). Where the
// file system cannot reserve room (ext2, some network file systems), the
// blocks are taken by writing: first the part of the report past the old
// end, then the old bytes over themselves (where the file may be read), and
// synced, so that a full disk says so now; on failure the file is cut back to
// its old length.
int Reserve(int fd, bool readable, off_t old, std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto size = static_cast<off_t>(bytes.size());
  if (!forceNoFallocate.load()) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return 0;
    if (NoRoom(errno)) return errno;
  }
  int error = 0;
  if (size > old && !WriteAllAt(fd, bytes.substr(static_cast<std::size_t>(old)), old)) error = errno;
  if (error == 0 && readable) error = RewriteItself(fd, std::min(old, size));
  if (error == 0 && fdatasync(fd) != 0) error = errno;
  if (error != 0) {
    // Back to the old length; should even that fail, the old bytes are as they were.
    [[maybe_unused]] const int cut = ftruncate(fd, old);
  }
  return error;
}

// Over the old content of a regular file, which keeps everything but its
// bytes. Room for the report is taken first, so a full disk stops the write
// before anything of the old file is lost.
std::string WriteOver(const Plan& plan, const std::string& path, std::string_view bytes) {
  WritingInPlace writing;
  if (!writing.Begin()) return Reason(ECANCELED);
  const int flags = O_CLOEXEC | O_NOCTTY | (plan.create ? O_CREAT : 0);
  // Read too, where it may be, for a reservation by writing.
  bool readable = true;
  int fd = open(path.c_str(), O_RDWR | flags, 0666);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open(path.c_str(), O_WRONLY | flags, 0666);
  }
  if (fd < 0) return Reason(errno);
  struct stat info {};
  int error = fstat(fd, &info) == 0 ? 0 : errno;
  if (error == 0) error = Reserve(fd, readable, info.st_size, bytes);
  if (error == 0 && (!WriteAllAt(fd, bytes) || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
                     fsync(fd) != 0))
    error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : Reason(error);
}

// While it lives, a write to a pipe whose reader has gone fails with EPIPE in
// this thread instead of ending the process by SIGPIPE (the window does not
// ignore the signal): it is held back, and taken if the write raised it.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;
  ~NoBrokenPipeSignal() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool pendingBefore_ = false;
};

// One of the program's own descriptors: usable for writing, or why not.
std::string CheckDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Reason(errno);
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR ? std::string() : Reason(EBADF);
}

// Through the descriptor, where its offset is (the end, under O_APPEND).
// A regular file gets room for the report first, where it can.
std::string WriteDescriptor(int fd, std::string_view bytes) {
  if (std::string why = CheckDescriptor(fd); !why.empty()) return why;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !bytes.empty()) {
    const bool append = (fcntl(fd, F_GETFL) & O_APPEND) != 0;
    const off_t at = append ? info.st_size : lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes.size())) != 0 && NoRoom(errno))
      return Reason(errno);
  }
  NoBrokenPipeSignal quiet;
  return WriteAll(fd, bytes) ? std::string() : Reason(errno);
}

// A terminal, a named pipe, a device, opened without waiting for a reader:
// the descriptor (blocking again for the writes), or -1 with `why`.
int OpenDevice(const std::string& path, bool fifo, std::string& why) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = fifo && errno == ENXIO ? kNoReader : Reason(errno);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string WriteDevice(int fd, std::string_view bytes) {
  bool written = false;
  int error = 0;
  {
    NoBrokenPipeSignal quiet;
    written = WriteAll(fd, bytes);
    error = errno;
  }
  if (close(fd) != 0 && written) return Reason(errno);
  return written ? std::string() : Reason(error);
}

}  // namespace

ReportFile::~ReportFile() {
  if (held_ >= 0) close(held_);
}

std::string ReportFile::Check() {
  Plan plan;
  if (std::string why = PlanFor(path_, plan); !why.empty()) return why;
  switch (plan.way) {
    case Way::Descriptor:
      return CheckDescriptor(plan.fd);
    case Way::NewFile:
    case Way::Replace: {
      const int error = CheckNew(plan);
      return error == 0 ? std::string() : Reason(error);
    }
    case Way::InPlace: {
      if (plan.create) return {};
      const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return Reason(errno);
      close(fd);
      return {};
    }
    case Way::Device: {
      std::string why;
      const int fd = OpenDevice(path_, plan.fifo, why);
      if (fd < 0) return why;
      if (held_ >= 0) close(held_);
      held_ = fd;
      return {};
    }
  }
  return {};
}

std::string ReportFile::Write(std::string_view bytes) {
  if (held_ >= 0) {
    const int fd = held_;
    held_ = -1;
    return WriteDevice(fd, bytes);
  }
  Plan plan;
  if (std::string why = PlanFor(path_, plan); !why.empty()) return why;
  switch (plan.way) {
    case Way::Descriptor:
      return WriteDescriptor(plan.fd, bytes);
    case Way::NewFile:
    case Way::Replace:
      return WriteNew(plan, bytes);
    case Way::InPlace:
      return WriteOver(plan, path_, bytes);
    case Way::Device: {
      std::string why;
      const int fd = OpenDevice(path_, plan.fifo, why);
      return fd < 0 ? why : WriteDevice(fd, bytes);
    }
  }
  return {};
}

std::string CheckReportFile(const std::string& path) { return ReportFile(path).Check(); }

std::string WriteReportFile(const std::string& path, std::string_view bytes) { return ReportFile(path).Write(bytes); }

void AbandonReportFile() noexcept {
  std::unique_lock lock(publishMutex);
  abandoned = true;
  if (!namedTemporary.empty()) {
    unlinkat(namedFolder, namedTemporary.c_str(), 0);
    namedTemporary.clear();
    namedFolder = -1;
  }
  // A write in place that has begun is let finish; one that has not will not begin.
  inPlaceDone.wait_for(lock, std::chrono::seconds(1), [] { return !writingInPlace; });
}

namespace testing {
void SetAfterTemporaryMade(void (*hook)()) { afterTemporaryMade = hook; }
void ForceNamedTemporary(bool named) { forceNamed.store(named); }
void ForceNoFallocate(bool none) { forceNoFallocate.store(none); }
void ResetAbandoned() {
  std::lock_guard lock(publishMutex);
  abandoned = false;
}
}  // namespace testing

}  // namespace report
