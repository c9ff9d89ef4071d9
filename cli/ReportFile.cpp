/*
 * Replaces a report file through a temporary one in the same folder, or writes straight to a
 * target that is not a regular file. Locate runs first for both the check and the write, and its
 * Target selects the way and the permission bits. Failures travel as the system's error text, with
 * an empty string for success, so errno has to be taken before a later call changes it.
 */
#include "cli/ReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace cli {

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

// Where the bytes really go, and how.
struct Target {
  std::string path;       // a symbolic link is followed to its file
  bool direct = false;    // not a regular file: written in place
  bool exists = false;
  mode_t mode = 0;        // permission bits of the existing file
};

// A missing file is no error: `exists` stays false, which later selects NewFileMode.
std::string Locate(const std::string& path, Target& target) {
  target = {};
  target.path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    // A new file; anything else (a file in the way of a folder, a folder
    // that cannot be searched) is the answer.
    return errno == ENOENT ? std::string() : Reason(errno);
  }
  if (S_ISDIR(info.st_mode)) return Reason(EISDIR);
  target.exists = true;
  target.mode = info.st_mode & 07777;
  target.direct = !S_ISREG(info.st_mode);
  struct stat link {};
  // stat has followed the link, but rename would replace the link itself, so the path becomes that
  // of the file behind it.
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return Reason(errno);
    target.path = resolved;
  }
  return {};
}

// "r.txt" gives ".", "/r.txt" gives "/" and "/a/r.txt" gives "/a".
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

// umask can be read only by setting it, hence the second call to put it back. A mask of 022 gives
// 0644.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// write may take only part of the bytes, so the loop goes on with the rest; a signal's
// interruption is retried.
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

// A new, empty, hidden file beside the target; its name is left in `name`.
int CreateBeside(const Target& target, std::string& name) {
  // Staying in the target's folder keeps the later rename within one file system. "/a/r.txt" gives
  // "/a/.r.txt.XXXXXX", whose X's mkostemp overwrites in place.
  name = FolderOf(target.path) + "/." + NameOf(target.path) + ".XXXXXX";
  return mkostemp(name.data(), O_CLOEXEC);
}

std::string WriteDirect(const Target& target, std::string_view bytes) {
  const int fd = open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  const bool written = WriteAll(fd, bytes);
  // Saved because close may change errno; a failed write is reported ahead of a failed close.
  const int error = errno;
  if (close(fd) != 0 && written) return Reason(errno);
  return written ? std::string() : Reason(error);
}

}  // namespace

std::string CheckReportFile(const std::string& path) {
  Target target;
  if (std::string why = Locate(path, target); !why.empty()) return why;
  if (target.direct) return access(target.path.c_str(), W_OK) == 0 ? std::string() : Reason(errno);
  std::string name;
  const int fd = CreateBeside(target, name);
  if (fd < 0) return Reason(errno);
  close(fd);
  unlink(name.c_str());
  return {};
}

std::string WriteReportFile(const std::string& path, std::string_view bytes) {
  Target target;
  if (std::string why = Locate(path, target); !why.empty()) return why;
  if (target.direct) return WriteDirect(target, bytes);

  std::string name;
  const int fd = CreateBeside(target, name);
  if (fd < 0) return Reason(errno);
  int error = 0;
  // The first failing step ends the chain and leaves its errno. The mode is set because mkostemp
  // creates the file as 0600, and fsync comes before the rename so that the name never moves to
  // unsynced content.
  if (!WriteAll(fd, bytes) || fchmod(fd, target.exists ? target.mode : NewFileMode()) != 0 || fsync(fd) != 0)
    error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(name.c_str(), target.path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(name.c_str());
    return Reason(error);
  }
  return {};
}

}  // namespace cli
