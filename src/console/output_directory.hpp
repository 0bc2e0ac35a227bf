#pragma once
/// The directory that receives the checksum files: the write probe, and the
/// dialogue that settles it, starting from the run's base directory.
///
/// Paths are used as typed, relative to the working directory; the empty path
/// stands for the working directory. The probe leaves no file behind unless
/// its deletion fails. Main thread only (the dialogue reads the console).

#include <iosfwd>
#include <string_view>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale {

inline constexpr std::string_view PROBE_FILE_NAME = ".write_test_quenvale.tmp";

/// True when a file could be created and written in `directory` just now.
/// Never follows a symbolic link planted at the probe name.
bool probe_write_access(const platform::Path& directory);

/// Insists on a writable directory while `default_directory` is not one, then
/// offers one chance to name another. Fails only on a failed read while
/// insisting.
Result<platform::Path> choose_output_directory(std::istream& in, std::ostream& out,
                                               const platform::Path& default_directory);

}  // namespace quenvale
