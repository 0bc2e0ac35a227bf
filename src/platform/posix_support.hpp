#pragma once
// What the POSIX side of the platform layer shares among its files. Nothing
// outside src/platform includes this header.

#include <cstddef>

#include "platform/paths.hpp"

namespace quenvale::platform {

/// Where a system call on `path` starts: the directory descriptor to give it
/// (AT_FDCWD, or one the caller now owns and closes) and, in `rest_start`, the
/// offset of the part of the path to give with it. The system refuses a path
/// of PATH_MAX bytes or more as a whole (ENAMETOOLONG), so such a path is
/// reached in steps: its leading directories are opened a piece at a time,
/// each piece shorter than PATH_MAX and ending at a separator, and the rest is
/// taken relative to the last one. Links are followed on the way exactly as
/// the system follows them in a whole path. -1 with errno set on failure.
/// (files_posix.cpp)
int open_leading_directories(PathView path, std::size_t& rest_start);

}  // namespace quenvale::platform
