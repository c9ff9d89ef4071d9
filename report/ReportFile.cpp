#include "report/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// The short hidden name of a temporary file: it fits any folder whatever the
// length of the target's name.
constexpr const char* kTemporaryStem = ".halvoro-";

// How the report reaches the name.
enum class Way {
  NewFile,   // nothing there: a new file takes the name
  Replace,   // a regular file of ours alone: a new file replaces it
  InPlace,   // any other regular file (or a dangling symbolic link): written over
  Device,    // not a regular file: written as it is
};

struct Plan {
  Way way = Way::NewFile;
  std::string folder;  // of the name, for NewFile and Replace
  mode_t mode = 0;     // permission bits of the file replaced
  bool create = false; // InPlace through a dangling link: the file is made
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

std::string PlanFor(const std::string& path, Plan& plan) {
  plan = {};
  plan.folder = FolderOf(path);
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    // A new file; anything else (a file in the way of a folder, a folder
    // that cannot be searched, a name too long) is the answer.
    return errno == ENOENT ? std::string() : Reason(errno);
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

bool WriteAllAt(int fd, std::string_view bytes) {
  off_t offset = 0;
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

// The state shared with AbandonReportFile.
std::mutex publishMutex;          // held from a temporary's naming to its rename
std::string namedTemporary;       // guarded by publishMutex
bool abandoned = false;           // guarded by publishMutex
bool writingInPlace = false;      // guarded by publishMutex: a regular file is being written over
std::condition_variable inPlaceDone;
void (*afterTemporaryMade)() = nullptr;
std::atomic<bool> forceNamed{false};

std::string RandomName(const std::string& folder) {
  static thread_local std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + "/" + kTemporaryStem;
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

// A temporary file that becomes the report. Unnamed where the file system
// can (it needs /proc to be named later); else under a hidden name, known to
// AbandonReportFile from the start.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) close(fd_);
    Forget(/*remove=*/true);
  }

  // 0 or why no temporary file can be made in `folder`.
  int Make(const std::string& folder) {
    if (!forceNamed.load() && access("/proc/self/fd", X_OK) == 0) {
      fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ >= 0) return 0;
      // A file system without unnamed files says so in several ways.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    std::lock_guard lock(publishMutex);
    if (abandoned) return ECANCELED;
    std::string name = folder + "/" + kTemporaryStem + "XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return errno;
    name_ = namedTemporary = name;
    unnamed_ = false;
    return 0;
  }

  int Fd() const { return fd_; }
  bool Unnamed() const { return unnamed_; }

  // Closes the file; 0 or why it failed.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

  // Gives the finished file the name `path`: 0 or why not.
  int Publish(int fd, const std::string& folder, const std::string& path) {
    std::lock_guard lock(publishMutex);
    if (abandoned) return ECANCELED;
    if (unnamed_) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      for (;;) {
        std::string name = RandomName(folder);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = namedTemporary = name;
          break;
        }
        if (errno != EEXIST) return errno;
      }
    }
    if (rename(name_.c_str(), path.c_str()) != 0) return errno;
    name_.clear();
    namedTemporary.clear();
    return 0;
  }

 private:
  void Forget(bool remove) {
    if (name_.empty()) return;
    std::lock_guard lock(publishMutex);
    if (namedTemporary == name_) {
      if (remove) unlink(name_.c_str());
      namedTemporary.clear();
    }
    name_.clear();
  }

  int fd_ = -1;
  bool unnamed_ = true;
  std::string name_;
};

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string WriteNew(const Plan& plan, const std::string& path, std::string_view bytes) {
  Temporary temporary;
  if (const int error = temporary.Make(plan.folder); error != 0) return Reason(error);
  if (afterTemporaryMade != nullptr) afterTemporaryMade();
  // An unnamed file has taken the mask already; a named one was made 0600.
  const bool setMode = plan.way == Way::Replace || !temporary.Unnamed();
  const mode_t mode = plan.way == Way::Replace ? plan.mode : NewFileMode();
  const int fd = temporary.Fd();
  int error = 0;
  if (!WriteAll(fd, bytes) || (setMode && fchmod(fd, mode) != 0) || fsync(fd) != 0) error = errno;
  if (error == 0) error = temporary.Publish(fd, plan.folder, path);
  const int closed = temporary.Close();
  if (error == 0) error = closed;
  return error == 0 ? std::string() : Reason(error);
}

// Over the old content of a regular file, which keeps everything but its
// bytes. Room for the report is taken first, so a full disk stops the write
// before anything of the old file is lost.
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

std::string WriteOver(const Plan& plan, const std::string& path, std::string_view bytes) {
  WritingInPlace writing;
  if (!writing.Begin()) return Reason(ECANCELED);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (plan.create ? O_CREAT : 0), 0666);
  if (fd < 0) return Reason(errno);
  int error = 0;
  if (!bytes.empty() && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    error = errno;
  if (error == 0 && (!WriteAllAt(fd, bytes) || ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
                     fsync(fd) != 0))
    error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? std::string() : Reason(error);
}

// A terminal, a pipe, a device. A socket cannot be opened by its name; when
// the name stands for a descriptor of ours, the report goes to that.
std::string WriteDevice(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENXIO && DescriptorNamed(path) >= 0) fd = fcntl(DescriptorNamed(path), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Reason(errno);
  const bool written = WriteAll(fd, bytes);
  const int error = errno;
  if (close(fd) != 0 && written) return Reason(errno);
  return written ? std::string() : Reason(error);
}

}  // namespace

std::string CheckReportFile(const std::string& path) {
  Plan plan;
  if (std::string why = PlanFor(path, plan); !why.empty()) return why;
  switch (plan.way) {
    case Way::NewFile:
    case Way::Replace: {
      Temporary temporary;
      const int error = temporary.Make(plan.folder);
      return error == 0 ? std::string() : Reason(error);
    }
    case Way::InPlace: {
      if (plan.create) return {};
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return Reason(errno);
      close(fd);
      return {};
    }
    case Way::Device:
      // Opening a pipe for writing would wait for its reader.
      if (MayWrite(path) || DescriptorNamed(path) >= 0) return {};
      return Reason(errno);
  }
  return {};
}

std::string WriteReportFile(const std::string& path, std::string_view bytes) {
  Plan plan;
  if (std::string why = PlanFor(path, plan); !why.empty()) return why;
  switch (plan.way) {
    case Way::NewFile:
    case Way::Replace:
      return WriteNew(plan, path, bytes);
    case Way::InPlace:
      return WriteOver(plan, path, bytes);
    case Way::Device:
      return WriteDevice(path, bytes);
  }
  return {};
}

void AbandonReportFile() noexcept {
  std::unique_lock lock(publishMutex);
  abandoned = true;
  if (!namedTemporary.empty()) {
    unlink(namedTemporary.c_str());
    namedTemporary.clear();
  }
  // A write in place that has begun is let finish; one that has not will not begin.
  inPlaceDone.wait_for(lock, std::chrono::seconds(1), [] { return !writingInPlace; });
}

namespace testing {
void SetAfterTemporaryMade(void (*hook)()) { afterTemporaryMade = hook; }
void ForceNamedTemporary(bool named) { forceNamed.store(named); }
void ResetAbandoned() {
  std::lock_guard lock(publishMutex);
  abandoned = false;
}
}  // namespace testing

}  // namespace report
