#pragma once
/// Shared pieces of the fuzz targets: a check that stops the run with the
/// input saved, a scratch directory of the process's own, and ICU references
/// that the text helpers of the program are measured against.
///
/// The references call ICU's own converters and case mapping, never the
/// program's helpers, so a fault in those helpers cannot hide in both sides.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "results/result_record.hpp"

namespace quenvale::fuzzing {

/// Stops the process (libFuzzer saves the input) when `condition` is false.
void expect(bool condition, std::string_view what);

/// A fresh directory for this process under $TMPDIR, removed at exit.
const std::filesystem::path& scratch_directory();

/// Replaces the file's contents with `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// `contents` as a temporary store's file in the scratch directory, read back
/// with the program's reader: the records it yielded into `records`, and how
/// the read ended.
Status read_back_temp_file(std::string_view contents, std::vector<TempRecordOwned>& records);

/// `bytes` as UTF-16 when they are well-formed UTF-8; no value otherwise.
std::optional<std::u16string> icu_strict_utf16(std::string_view bytes);

/// UTF-16 text as UTF-8. REQUIRES: well-formed UTF-16.
std::string icu_utf8(std::u16string_view text);

/// `bytes` as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string icu_lossy_utf8(std::string_view bytes);

/// Full lower-casing in the root locale, straight on UTF-8.
std::string icu_lower_utf8(std::string_view text);

/// Full lower-casing in the root locale through UTF-16. REQUIRES: valid UTF-8.
std::string icu_lower_utf16(std::string_view text);

/// `text` without White_Space code points at either end. REQUIRES: valid UTF-8.
std::string icu_trim(std::string_view text);

}  // namespace quenvale::fuzzing
