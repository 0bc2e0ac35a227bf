#pragma once
/// The directory that receives the checksum files: its default, the write
/// probe, and the dialogue that settles it.
///
/// Paths are used as typed, relative to the working directory; the empty path
/// stands for the working directory. The probe leaves no file behind unless
/// its deletion fails. Main thread only (the dialogue reads the console).

#include <iosfwd>
#include <string_view>

#include "common/error.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"

namespace quenvale {

inline constexpr std::string_view PROBE_FILE_NAME = ".write_test_quenvale.tmp";

/// The input's directory: the parent of the path text for `InputMode::File`
/// (empty for a bare name), the path itself otherwise. No file-system access.
Result<platform::Path> default_output_directory(InputMode input_mode,
                                                const platform::Path& input_path);

/// True when a file could be created and written in `directory` just now.
/// Never follows a symbolic link planted at the probe name.
bool probe_write_access(const platform::Path& directory);

/// Insists on a writable directory while `default_directory` is not one, then
/// offers one chance to name another. Fails only on a failed read while
/// insisting.
Result<platform::Path> choose_output_directory(std::istream& in, std::ostream& out,
                                               const platform::Path& default_directory);

}  // namespace quenvale
