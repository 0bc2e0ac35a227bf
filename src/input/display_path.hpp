#pragma once
/// The text under which a file is shown and written in the results, and the
/// base directory it is shown below.
///
/// Pure functions of their arguments; safe from any thread. The display path
/// is never used to reach the file.

#include <string>

#include "common/error.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// The directory of the run's input: the parent of the path text for
/// `InputMode::File` (empty for a bare name), the path itself otherwise. The
/// display paths rest on it, and the checksum files go there by default.
/// No file-system access.
Result<platform::Path> base_directory(InputMode input_mode, const platform::Path& input_path);

/// In `InputMode::Recursive` with `show_relative`, the path below
/// `base_directory` with "/" separators, led by "/" when it lies in a
/// subdirectory; otherwise the file's name. UTF-8, ill-formed parts as U+FFFD.
std::string display_path(platform::PathView full_path, InputMode input_mode, bool show_relative,
                         const platform::Path& base_directory);

}  // namespace quenvale
