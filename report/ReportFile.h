// A report file written the way the shell's `>` writes a file, but whole or
// not at all: a failure (no room, no permission, a folder in the way) leaves
// any file of that name as it was, and no part of the report behind.
//
// How the bytes get there depends on what the name is now:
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
//   opened, room for it is reserved before a byte changes, and only then is
//   it written over the old content and cut to its length; a file we may not
//   write is refused ("Permission denied"), as `>` would refuse it.
// - not a regular file (a terminal, a pipe such as `>(gzip > x)`, /dev/null,
//   /dev/stdout, /proc/self/fd/N): written in place as it is.
// No temporary file stays behind on any way out: an unnamed one vanishes with
// the process, a named one lives only from its link to its rename (or, on a
// file system without unnamed files, for the write) and a second Ctrl+C
// removes it (AbandonReportFile).
#pragma once

#include <string>
#include <string_view>

namespace report {

// Why `path` could not take a report now (empty when it could). Changes
// nothing: a new file is tried unnamed (or under a hidden name, removed
// again), an existing file is opened for writing and closed untouched.
std::string CheckReportFile(const std::string& path);

// Writes `bytes` as the whole content of `path`. Returns why that failed, or
// empty on success.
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
// Lets writes take place again after AbandonReportFile.
void ResetAbandoned();
}  // namespace testing

}  // namespace report
