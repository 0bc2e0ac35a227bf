#pragma once
/// The report's file: its name beside the list, how the checking program's
/// own reports are told from other files, and its creation, which never
/// replaces a file nor writes where a link points.
///
/// Main thread only.

#include <ctime>
#include <string_view>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

/// The report's own name in `directory` (the current one when empty):
/// verificacao_YYYYMMDD_HHMMSS.txt, stamped `local`.
platform::Path report_path(const platform::Path& directory, const std::tm& local);

/// Whether `file_name` is a name `write_report` gives a report beside its
/// list: "verificacao_", a stamp, "_2", "_3"... when that name was taken, ".txt".
bool is_report_name(std::string_view file_name);

/// How many names `write_report` tries before it gives up.
inline constexpr unsigned REPORT_NAME_TRIES = 1000;

/// Writes `text` to a new file at `wanted`, or, when that name is taken (by
/// a file, a directory, a link), at the first free of `wanted` with "_2",
/// "_3"... before its extension; the file is on the device when this
/// returns. Returns the path written. The error says which file could not be
/// created or written.
Result<platform::Path> write_report(const platform::Path& wanted, std::string_view text);

}  // namespace quenvale::verify
