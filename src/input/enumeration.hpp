#pragma once
/// The ordered list of files a run hashes, built from the input mode and path.
///
/// Paths are native and used exactly as typed: every listed path begins with
/// the input path byte for byte and is never made absolute or canonical. The
/// caller owns the returned lists. The functions keep no state and are safe
/// from any thread; a run calls them once, on the main thread.

#include <string>
#include <vector>

#include "common/error.hpp"
#include "console/prompts.hpp"
#include "platform/platform.hpp"

namespace quenvale {

/// The input path alone (`InputMode::File`), the sorted files of one directory
/// (`InputMode::Directory`) or the depth-first walk of a tree
/// (`InputMode::Recursive`).
Result<std::vector<platform::Path>> list_input_files(InputMode input_mode,
                                                     const platform::Path& input_path);

/// The files of one directory, sorted. Entries that cannot be read, or whose
/// attributes cannot be read, are skipped.
Result<std::vector<platform::Path>> list_directory_files(const platform::Path& directory);

/// Appends every file of the tree under `directory` to `list`: each directory's
/// own files, sorted, then the subtree of each subdirectory in sorted order.
/// Links to directories are followed, except one that leads back to a directory
/// on the way down to it. The first error met ends the walk.
Status walk_directory(const platform::Path& directory, std::vector<platform::Path>& list);

/// Orders `list` by `path_sort_key`; equal keys keep their relative order.
void sort_paths(std::vector<platform::Path>& list);

/// The path as UTF-8 (ill-formed sequences as U+FFFD), fully lower-cased.
/// Keys compare as byte strings.
std::string path_sort_key(const platform::Path& path);

}  // namespace quenvale
