/*
 * Wraps a stdio stream so that the first failed write, flush or close sticks in one error number,
 * which later writes and the message go by. Two process-wide helpers prepare the descriptors and
 * SIGPIPE so that such failures surface as errno values.
 */
#include "cli/ReportOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

void ReportOutput::Fail(int error) {
  // Zero means no failure, so an error that came without an errno is kept as EIO.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool ReportOutput::Write(std::string_view text) {
  if (Failed()) return false;
  if (stream_ == nullptr) return true;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() || std::fflush(stream_) != 0) {
    Fail(errno);
    std::clearerr(stream_);
    return false;
  }
  return true;
}

bool ReportOutput::Close() {
  if (stream_ == nullptr) return !Failed();
  std::FILE* const stream = stream_;
  // Cleared first, so a second Close only repeats the outcome.
  stream_ = nullptr;
  errno = 0;
  const bool hadError = std::ferror(stream) != 0;
  const int flushed = std::fflush(stream);
  const int flushError = errno;
  errno = 0;
  const int closed = std::fclose(stream);
  if (flushed != 0) Fail(flushError);
  if (closed != 0) Fail(errno);
  // Comes last, so that a specific errno from the flush or close wins over the general EIO.
  if (hadError) Fail(EIO);
  return !Failed();
}

std::string ReportOutput::ErrorMessage() const {
  if (!Failed()) return {};
  return std::string("write error: ") + std::strerror(error_);
}

void KeepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int taken = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (taken < 0) return;  // nothing to stand in; the descriptor stays free
    // The lowest free number, which is this one (those below are taken).
    if (taken != fd) {
      (void)dup2(taken, fd);
      close(taken);
    }
  }
}

void TakeBrokenPipesAsWriteErrors() { signal(SIGPIPE, SIG_IGN); }

}  // namespace cli
