#include "report/ReportFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/UserText.h"

namespace report {

namespace {

constexpr const char* kNotARegularFile = HALVORO_TEXT("ReportReader", "这不是普通文件");

std::string SystemError(int error) { return std::strerror(error); }

// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileBytes ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  FileBytes file;
  // What the name leads to is looked at before it is opened: opening a
  // device can do something of its own, and a FIFO's open waits for a writer.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return {{}, SystemError(errno)};
  if (!S_ISREG(named.st_mode)) return {{}, platform::UserText("ReportReader", kNotARegularFile)};
  if (static_cast<std::uintmax_t>(named.st_size) > maxBytes) return {{}, TooLargeReason()};
  // The name may lead elsewhere by now: opened without waiting, and what was
  // opened is checked again.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return {{}, SystemError(errno)};
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return {{}, SystemError(errno)};
  if (!S_ISREG(opened.st_mode)) return {{}, platform::UserText("ReportReader", kNotARegularFile)};
  // One byte beyond the limit says the file grew past it.
  const std::size_t room = maxBytes + 1;
  file.bytes.resize(std::min<std::size_t>(room, static_cast<std::size_t>(opened.st_size) + 1));
  std::size_t have = 0;
  for (;;) {
    if (have == file.bytes.size()) {
      if (have == room) break;
      file.bytes.resize(std::min(room, have + have / 2 + 4096));
    }
    const ssize_t got = ::read(fd.get(), file.bytes.data() + have, file.bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {{}, SystemError(errno)};
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  file.bytes.resize(have);
  return file;
}

ReadResult ReadJsonReportFile(const std::string& path) {
  FileBytes file = ReadRegularFile(path, kMaxJsonReportBytes);
  if (!file.error.empty()) return {std::nullopt, std::move(file.error)};
  return ReadJsonReport(file.bytes);
}

}  // namespace report
