#pragma once
/// The report of a check: one line for each entry that is not OK (every
/// entry with `verbose`), each led by its word, then the summary line; and
/// the report's file beside the list.
///
/// Main thread only.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"
#include "verify/tree_check.hpp"

namespace quenvale::verify {

struct ReportCounts {
  std::uint64_t ok = 0, different = 0, missing = 0, unreadable = 0, outside = 0, moved = 0,
                new_files = 0, bad_lines = 0;

  /// Whether the check fails: anything but OK and new files.
  bool any_fault() const {
    return different + missing + unreadable + outside + moved + bad_lines > 0;
  }
};

struct Report {
  std::string text;  // the lines and the summary line, each ended by "\n"
  ReportCounts counts;
};

/// The report of `check` for `records` of `list`. Names are shown as UTF-8
/// (ill-formed parts as U+FFFD), control characters as escapes ("\n",
/// "\x1b"), so that one entry is one line and no name can drive the terminal.
Report make_report(const ChecksumList& list, std::span<const ListRecord> records,
                   const TreeCheck& check, bool verbose);

/// "Resumo: 3 OK, 1 DIFERENTE, ..., 0 LINHA"
std::string summary_line(const ReportCounts& counts);

/// A name as reports show it.
std::string shown_name(std::string_view name);

/// The report's file beside the list: verificacao_YYYYMMDD_HHMMSS.txt in the
/// list's directory, stamped `local`.
platform::Path report_path(const platform::Path& list_path, const std::tm& local);

/// Writes `text` to `path`, replacing a file of that name, as Quenvale writes
/// its checksum files (on the device before the check says it is done). The
/// error says which file could not be written.
Status write_report(const platform::Path& path, std::string_view text);

}  // namespace quenvale::verify
