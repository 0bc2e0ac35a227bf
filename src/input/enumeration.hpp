#pragma once
/// The ordered list of files a run hashes, built from the input mode and path.
///
/// Paths are native and used exactly as typed: every listed path begins with
/// the input path byte for byte and is never made absolute or canonical. The
/// caller owns the returned lists. The functions keep no state and are safe
/// from any thread; a run calls them once, on the main thread.

#include <string>

#include "common/error.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// The input path alone (`InputMode::File`), the sorted files of one directory
/// (`InputMode::Directory`) or the depth-first walk of a tree
/// (`InputMode::Recursive`).
Result<platform::PathList> list_input_files(InputMode input_mode, platform::PathView input_path);

/// The files of one directory, sorted. Entries that cannot be read, and links
/// that lead nowhere, are skipped; an entry that exists but cannot be examined
/// is an error, since skipping it would leave a file out unnoticed.
Result<platform::PathList> list_directory_files(platform::PathView directory);

/// Appends every file of the tree under `directory` to `list`: each directory's
/// own files, sorted, then the subtree of each subdirectory in sorted order.
/// Links to directories are followed, except one that leads back to a directory
/// on the way down to it; links that lead nowhere are skipped. The first error
/// met ends the walk.
Status walk_directory(platform::PathView directory, platform::PathList& list);

// For tests: the listing sorts each directory's entries by these as it goes.

/// Orders `list` by `path_sort_key`; equal keys keep their relative order.
void sort_paths(platform::PathList& list);

/// The path as UTF-8 (ill-formed sequences as U+FFFD), fully lower-cased.
/// Keys compare as byte strings.
std::string path_sort_key(platform::PathView path);

}  // namespace quenvale
