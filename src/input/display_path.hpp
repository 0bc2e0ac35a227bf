#pragma once
/// The text under which a file is shown and written in the results.
///
/// Pure function of its arguments; safe from any thread. The display path is
/// never used to reach the file.

#include <string>

#include "input/input_mode.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// In `InputMode::Recursive` with `show_relative`, the path below
/// `base_directory` with "/" separators, led by "/" when it lies in a
/// subdirectory; otherwise the file's name. UTF-8, ill-formed parts as U+FFFD.
std::string display_path(platform::PathView full_path, InputMode input_mode, bool show_relative,
                         const platform::Path& base_directory);

}  // namespace quenvale
