// A report file read for the window: only a regular file (a symbolic link to
// one is fine), opened without waiting for a writer, and never more of it
// than a report can hold, so that a device, a pipe or a huge file costs
// neither the memory nor a frozen window.
#pragma once

#include <cstddef>
#include <string>

#include "report/ReportReader.h"

namespace report {

struct FileBytes {
  std::string bytes;  // at most maxBytes + 1: one more says the file is larger
  std::string error;  // why nothing was read, in the window's language or the system's
};

// The first maxBytes + 1 bytes of the regular file at `path` (the name in the
// file system's encoding). A file larger than maxBytes by its size is not
// read at all.
FileBytes ReadRegularFile(const std::string& path, std::size_t maxBytes);

// ReadJsonReport over the file at `path`.
ReadResult ReadJsonReportFile(const std::string& path);

}  // namespace report
