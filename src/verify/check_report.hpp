#pragma once
/// The report of a check: the lines that say what was checked, one line for
/// each entry that is not OK (every entry with `verbose`), each led by its
/// word, then the summary line; and the whole text of the report's file.
///
/// Every text that comes from the list or the file system (names, tags,
/// fields, the system's messages, paths) reaches the report through
/// `shown_name`, so that no byte of it can drive the terminal or begin a line.
/// Main thread only.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"
#include "verify/tree_check.hpp"

namespace quenvale::verify {

struct ReportCounts {
  std::uint64_t ok = 0, different = 0, missing = 0, unreadable = 0, outside = 0, moved = 0,
                new_files = 0, bad_lines = 0;
  std::uint64_t ignored_missing = 0;  // missing, with `ReportOptions::ignore_missing`

  /// The records that were anything but ignored.
  std::uint64_t checked() const { return ok + different + missing + unreadable + outside + moved; }

  /// Whether the check fails: anything but OK and new files, or nothing
  /// checked at all (every file missing, and ignored).
  bool any_fault() const {
    return different + missing + unreadable + outside + moved + bad_lines > 0 ||
           (ignored_missing > 0 && checked() == 0);
  }
};

struct ReportOptions {
  bool verbose = false;         // OK lines too
  bool ignore_missing = false;  // missing entries neither shown nor failing
  bool find_new_files = true;   // false: the check looked for none
};

struct Report {
  std::string text;  // the lines and the summary line, each ended by "\n"
  ReportCounts counts;
};

/// How a report names the list it read from standard input.
inline constexpr std::string_view STANDARD_INPUT_NAME = "(entrada padrão)";

/// What a check is of, the lines that open its report on the screen and in
/// its file: "Lista:", "Diretório:", "Arquivos na lista:" and, when they
/// change what is checked, the options. An empty `list_path` is standard input.
std::string check_header(const platform::Path& list_path, const platform::Path& directory,
                         std::size_t records, const ReportOptions& options);

/// The report of `check` for `records` of `list`.
Report make_report(const ChecksumList& list, std::span<const ListRecord> records,
                   const TreeCheck& check, const ReportOptions& options);

/// The text of the report's file: `header`, the date and time of the check
/// and the program's version, then `report`.
std::string report_file_text(std::string_view header, const std::tm& checked_at,
                             std::string_view report);

/// "Resumo: 3 OK, 1 DIFERENTE, ..., 0 LINHA"
std::string summary_line(const ReportCounts& counts);

/// A name, or any text from the list or the file system, as reports show it:
/// UTF-8 (ill-formed parts as U+FFFD), control characters escaped ("\n",
/// "\x1b", "\u009b"), and so are the characters that break a line or turn
/// the direction of what follows (U+2028, U+202E...), so that one entry is
/// one line and no text can drive the terminal.
std::string shown_name(std::string_view name);

}  // namespace quenvale::verify
