#pragma once
/// The ordered list of files a run hashes, built from the input mode and path.
///
/// Paths are native and used exactly as typed: every listed path begins with
/// the input path byte for byte and is never made absolute or canonical. The
/// lists carry the input path's typed size, so that the system takes the
/// listed names after it verbatim (see `platform::PathView`). The caller
/// owns the lists. The functions keep no state and are safe
/// from any thread; a run calls them once, on the main thread.

#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// Told of the files as the listing finds them, so that work on them can
/// begin before the listing ends.
class ListingObserver {
 public:
  /// `list` has grown: its entries up to `list.size()` are final, in place
  /// and in order. Called on the listing's thread, after each directory's
  /// files have been appended.
  virtual void files_listed(const platform::PathList& list) = 0;
  /// One more file has been found: `found` files so far, those of the list
  /// and those of the directory being read, which are not in it yet. Called
  /// on the listing's thread for every file, so it should return at once.
  virtual void files_found(std::size_t found) { (void)found; }

 protected:
  ~ListingObserver() = default;
};

/// Told of the parts of a listing that could not be listed, when the listing
/// is to go on without them rather than end: a check reports them and checks
/// the rest.
class UnlistedSink {
 public:
  /// `path`, a directory below the input or an entry of one, was left out for
  /// `error` (the system's, under what was being done). Called on the
  /// listing's thread.
  virtual void left_out(platform::PathView path, Error error) = 0;

 protected:
  ~UnlistedSink() = default;
};

/// Appends to `list` the input path alone (`InputMode::File`), the sorted
/// files of one directory (`InputMode::Directory`) or the depth-first walk of
/// a tree (`InputMode::Recursive`), telling `observer`, when given, each time
/// the list has grown. In the walk, each directory's files come sorted, then
/// the subtree of each subdirectory in sorted order; links to directories are
/// followed, except one that leads back to a directory on the way down to it;
/// links that lead nowhere are skipped, and so are the system's own
/// directories below the input directory that it keeps closed
/// (`DirectoryListing::open_subdirectory`). In one directory, entries that cannot
/// be read are skipped too; an entry that exists but cannot be examined is an
/// error in both, since skipping it would leave a file out unnoticed. The
/// first error met ends the listing, unless `unlisted` is given: then each
/// directory below the input that cannot be listed, and each entry that cannot
/// be examined, is told to it and left out, and the listing goes on, never
/// entering the kernel's own file systems (`DirectoryListing::is_kernel_view`);
/// only the input directory itself must be listed. An empty `list` is given
/// the input path's typed size. REQUIRES: `list` is empty or has that typed
/// size.
Status list_input_files(InputMode input_mode, platform::PathView input_path,
                        platform::PathList& list, ListingObserver* observer,
                        UnlistedSink* unlisted = nullptr);

// For tests:

/// `list_input_files` into a new list, with no observer.
Result<platform::PathList> list_input_files(InputMode input_mode, platform::PathView input_path);

/// The files of one directory, sorted.
Result<platform::PathList> list_directory_files(platform::PathView directory);

/// Appends every file of the tree under `directory` to `list`.
Status walk_directory(platform::PathView directory, platform::PathList& list);

/// Orders `list` by `path_sort_key`; equal keys keep their relative order.
void sort_paths(platform::PathList& list);

/// The path as UTF-8 (ill-formed sequences as U+FFFD), fully lower-cased.
/// Keys compare as byte strings.
std::string path_sort_key(platform::PathView path);

}  // namespace quenvale
