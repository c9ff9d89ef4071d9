// A report file written whole or not at all: the bytes go to a new file
// beside the target, which is synced and then renamed over it, so a failure
// (no room, no permission, a folder in the way) leaves any file of that name
// as it was and no part of the report behind. A target that exists and is
// not a regular file (a terminal, a pipe, /dev/null) is written directly.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Why `path` could not take a report now (empty when it could): tries the
// write of an empty file beside it, and removes that file again.
std::string CheckReportFile(const std::string& path);

// Writes `bytes` as the whole content of `path`. Returns why that failed, or
// empty on success. A file that is replaced keeps its permission bits; a new
// one gets those of the process's file mode mask.
std::string WriteReportFile(const std::string& path, std::string_view bytes);

}  // namespace cli
