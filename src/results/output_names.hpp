#pragma once
/// The names of the files the two programs write, and the one test that a
/// name is one of them: a run's checksum files ("checksum_" and the run's
/// stamp, ".txt" and ".csv"), a check's report ("verificacao_" and the
/// check's stamp, then "_2", "_3"... where that name is taken, ".txt"), and the
/// write probe, which lives only while an output directory is tried.
///
/// Pure functions of their arguments, safe from any thread.

#include <ctime>
#include <string_view>

#include "platform/paths.hpp"

namespace quenvale {

inline constexpr std::string_view PROBE_FILE_NAME = ".write_test_quenvale.tmp";

struct OutputPaths {
  platform::Path text_path;
  platform::Path csv_path;
};

/// The text and CSV file paths in `output_directory` for a run stamped `local`.
OutputPaths output_paths(const platform::Path& output_directory, const std::tm& local);

/// The report's own name in `directory` (the current one when empty):
/// verificacao_YYYYMMDD_HHMMSS.txt, stamped `local`.
platform::Path report_path(const platform::Path& directory, const std::tm& local);

/// `wanted` with "_{number}" before its extension, as a report is named when
/// its name is taken; `wanted` itself for 1.
platform::Path numbered_path(const platform::Path& wanted, unsigned number);

/// The write probe's path in `directory` (the current one when empty).
platform::Path probe_path(const platform::Path& directory);

/// Whether `file_name` is the name of a run's text or CSV file.
bool is_checksum_file_name(std::string_view file_name);

/// Whether `file_name` is one the programs give their own files: a run's
/// checksum file, a report under its own name (numbered too), the probe.
bool is_own_output_name(std::string_view file_name);

}  // namespace quenvale
