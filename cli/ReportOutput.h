// Where the terminal program's report goes: a stream whose every write and
// whose final flush are checked, so that a full disk, a closed standard
// output or a reader that went away is reported instead of passing for
// success. The first failure is kept; nothing is written after it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

class ReportOutput {
 public:
  // `stream` is not closed here; null takes every write and writes nothing.
  explicit ReportOutput(std::FILE* stream) : stream_(stream) {}

  // Writes the text and flushes it; false once this or an earlier write failed.
  bool Write(std::string_view text);
  // Flushes and closes the stream (the program's last act with it); false when
  // that or any write before it failed.
  bool Close();

  bool Failed() const { return error_ != 0; }
  // "write error: " and the system's text of the first failure, e.g.
  // "write error: No space left on device"; empty when nothing failed.
  std::string ErrorMessage() const;

 private:
  void Fail(int error);

  std::FILE* stream_;
  int error_ = 0;  // errno of the first failure
};

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// descriptor of its own that refuses every write (/dev/null opened for
// reading), so that no socket or file the program opens later takes its
// number and receives what is meant for the terminal, and a write to a closed
// standard output fails as it should (EBADF).
void KeepStandardDescriptorsTaken();

// Ignores SIGPIPE, so that a reader that went away (`| head -1`) makes a
// write fail with EPIPE, which is reported, instead of ending the program
// before its report file is written. Call it before any thread exists.
void TakeBrokenPipesAsWriteErrors();

}  // namespace cli
