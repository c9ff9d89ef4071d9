// A report file written the way the shell's `>` writes a file, but whole or
// not at all: a failure (no room, no permission, a folder in the way) leaves
// any file of that name as it was, and no part of the report behind. Both
// programs write through it: the terminal's -o, the window's saved reports.
//
// How the bytes get there depends on what the name is now:
// - one of the program's own descriptors (/dev/stdout, /dev/stderr,
//   /proc/self/fd/N, /dev/fd/N, standing for a descriptor the program was
//   started with): written through that descriptor, at its offset and with
//   its O_APPEND, as the shell writes `>&N`; so `-o /dev/stdout >> log`
//   appends to the log. Room is reserved first where it is a regular file.
// - nothing: a new file, written unnamed in the folder (O_TMPFILE, or a short
//   hidden name where the file system has none), synced, and then given its
//   name; it gets the permission bits of the file mode mask, like `>`.
// - a regular file that is ours alone (one link, our owner and group, no
//   ACL or extended attribute, in a folder we may write): the same, and the
//   new file takes the old one's permission bits before it replaces it.
// - any other regular file (a symbolic link to it, more than one link,
//   another owner or group, an ACL or attribute, a folder we may not write):
//   written in place, so it keeps its inode, owner, group, mode, links, ACLs
//   and attributes. The report is complete in memory before the file is
//   opened, room for it is reserved before a byte changes (fallocate; where
//   the file system has none, by writing the part past the old end first and
//   the old bytes over themselves, cut back on failure), and only then is it
//   written over the old content and cut to its length; a file we may not
//   write is refused ("Permission denied"), as `>` would refuse it.
// - not a regular file (a terminal, a named pipe, /dev/null): written in
//   place as it is. It is opened without waiting, so a named pipe that nobody
//   reads is refused ("the FIFO has no reader") instead of blocking.
// Names are taken relative to the folder (openat and friends), so a name as
// long as a path may be takes a report as well as a short one.
// No temporary file stays behind on any way out: an unnamed one vanishes with
// the process, a named one lives only from its link to its rename (or, on a
// file system without unnamed files, for the write) and a second Ctrl+C
// removes it (AbandonReportFile).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace report {

// The reason given for a named pipe that nobody has open for reading.
inline constexpr const char* kNoReader = "the FIFO has no reader";

// One report's file: checked before the report is made, written once it is.
class ReportFile {
 public:
  explicit ReportFile(std::string path) : path_(std::move(path)) {}
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Why the name could not take a report now (empty when it could). Changes
  // nothing: a new file is tried unnamed (or under a hidden name, removed
  // again), an existing file is opened for writing and closed untouched. A
  // named pipe or device is opened here and kept open for Write, so that a
  // reader that is there now is still there then.
  std::string Check();

  // Writes `bytes` as the whole content of the name. Returns why that
  // failed, or empty on success.
  std::string Write(std::string_view bytes);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int held_ = -1;  // the named pipe or device opened by Check
};

// A check on its own (a named pipe's reader, if any, then sees an empty
// report end) and a write on its own.
std::string CheckReportFile(const std::string& path);
std::string WriteReportFile(const std::string& path, std::string_view bytes);

// Any thread, as the process is about to end at once: removes the temporary
// name of a write in progress and keeps that write from taking the target's
// name; waits up to a second for a write in place of a regular file to end,
// so that the file is not left half old, half new. Later writes fail.
void AbandonReportFile() noexcept;

namespace testing {
// Called by the write right after its temporary file has been made (empty: not).
void SetAfterTemporaryMade(void (*hook)());
// Makes temporary files named from the start, as on a file system without
// unnamed files.
void ForceNamedTemporary(bool named);
// Writes in place as where the file system cannot reserve room (fallocate).
void ForceNoFallocate(bool none);
// Lets writes take place again after AbandonReportFile.
void ResetAbandoned();
}  // namespace testing

}  // namespace report
