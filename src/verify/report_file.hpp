#pragma once
/// The report's file: its creation, which never replaces a file nor writes
/// where a link points. (Its name, and how a report is told from other files,
/// are output_names.hpp's.)
///
/// Main thread only.

#include <string_view>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

/// How many names `write_report` tries before it gives up.
inline constexpr unsigned REPORT_NAME_TRIES = 1000;

/// Writes `text` to a new file at `wanted`, or, when that name is taken (by
/// a file, a directory, a link), at the first free of `wanted` with "_2",
/// "_3"... before its extension (`numbered_path`); the file is on the device when this
/// returns. Returns the path written. The error says which file could not be
/// created or written.
Result<platform::Path> write_report(const platform::Path& wanted, std::string_view text);

}  // namespace quenvale::verify
