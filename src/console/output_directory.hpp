#pragma once
/// The directory that receives the checksum files: the write probe, and the
/// dialogue that settles it, starting from the run's base directory.
///
/// Paths are used as typed, relative to the working directory; the empty path
/// stands for the working directory. The probe leaves no file behind unless
/// its deletion fails. Main thread only (the dialogue reads the console).

#include <iosfwd>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// True when a file could be created and written in `directory` just now, at
/// `probe_path` (output_names.hpp).
/// Never follows a symbolic link planted at the probe name.
bool probe_write_access(const platform::Path& directory);

/// Insists on a writable directory while `default_directory` is not one, then
/// offers one chance to name another. Fails only on a failed read while
/// insisting.
Result<platform::Path> choose_output_directory(std::istream& in, std::ostream& out,
                                               const platform::Path& default_directory);

}  // namespace quenvale
