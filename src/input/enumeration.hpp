#pragma once
/// The ordered list of files a run hashes, built from the input mode and path.
///
/// Paths are native and used exactly as typed: every listed path begins with
/// the input path byte for byte and is never made absolute or canonical. The
/// returned lists carry the input path's typed size, so that the system takes
/// the listed names after it verbatim (see `platform::PathView`). The caller
/// owns the returned lists. The functions keep no state and are safe
/// from any thread; a run calls them once, on the main thread.

#include <string>

#include "common/error.hpp"
#include "common/packed_strings.hpp"
#include "console/prompts.hpp"
#include "platform/platform.hpp"

namespace quenvale {

/// The input path alone (`InputMode::File`), the sorted files of one directory
/// (`InputMode::Directory`) or the depth-first walk of a tree
/// (`InputMode::Recursive`).
Result<PathList> list_input_files(InputMode input_mode, platform::PathView input_path);

/// The files of one directory, sorted. Entries that cannot be read, and links
/// that lead nowhere, are skipped; an entry that exists but cannot be examined
/// is an error, since skipping it would leave a file out unnoticed.
Result<PathList> list_directory_files(platform::PathView directory);

/// Appends every file of the tree under `directory` to `list`: each directory's
/// own files, sorted, then the subtree of each subdirectory in sorted order.
/// Links to directories are followed, except one that leads back to a directory
/// on the way down to it; links that lead nowhere are skipped, and so are the
/// system's own directories below `directory` that it keeps closed
/// (`DirectoryListing::open_subdirectory`). The first error met ends the walk.
/// An empty `list` is given `directory`'s typed size.
/// REQUIRES: `list` is empty or has `directory`'s typed size.
Status walk_directory(platform::PathView directory, PathList& list);

/// Orders `list` by `path_sort_key`; equal keys keep their relative order.
void sort_paths(PathList& list);

/// The path as UTF-8 (ill-formed sequences as U+FFFD), fully lower-cased.
/// Keys compare as byte strings.
std::string path_sort_key(platform::PathView path);

}  // namespace quenvale
