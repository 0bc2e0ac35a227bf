#pragma once
/// The check of a directory against the records of a list: the directory is
/// listed as Quenvale lists it, every file the list names is read once,
/// beside the listing, by the same batch, for every algorithm the list names,
/// and each record's digests are held against the file's.
///
/// Main thread only; the hashing uses the worker pool inside the call.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "console/progress.hpp"
#include "hashing/algorithm.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"

namespace quenvale::verify {

enum class Outcome : std::uint8_t { Ok, Different, Missing, Unreadable, Outside, Moved };

/// Algorithms as bits: bit i for the algorithm of menu number i + 1.
using AlgorithmSet = std::uint32_t;
static_assert(ALGORITHM_COUNT <= 32);

inline constexpr std::uint32_t NO_DETAIL = UINT32_MAX;

/// What the check found for one record (kept small: there may be millions).
struct RecordResult {
  Outcome outcome = Outcome::Missing;
  AlgorithmSet differing = 0;  // Outcome::Different: whose digests differ
  /// Outcome::Unreadable: why; Outcome::Moved: the file's name now; as a
  /// position in `TreeCheck::details`.
  std::uint32_t detail = NO_DETAIL;
};

/// A name that stands for several files of the tree, which the list cannot
/// tell apart: its records were matched to them by content.
struct SharedName {
  std::size_t record = 0;  // the first record of the name
  std::size_t files = 0;   // how many files of the tree have it
};

struct TreeCheck {
  std::vector<RecordResult> records;  // one per record, in list order
  std::vector<std::string> details;
  /// Files in the list's scope that it does not name, as `shown_below` shows
  /// them, in listing order.
  std::vector<std::string> new_files;
  /// Why parts of the tree could not be listed.
  std::vector<std::string> unlisted;
  std::vector<SharedName> shared_names;
};

struct CheckScope {
  platform::Path directory;  // what the names are below
  platform::Path list_path;  // the list read, which is no new file; empty for standard input
  DrawTarget bar_target;
  /// Missing entries are left missing: no new file is hashed to find where
  /// they went (their report leaves them out).
  bool ignore_missing = false;
  /// False: no search for files the list does not name.
  bool find_new_files = true;
};

/// Checks `records` of `list`, whose entries all have an algorithm. The
/// scope is the directory alone when every entry lies directly in it, the
/// tree below it otherwise. Fails only when the directory cannot be listed
/// at all.
Result<TreeCheck> check_tree(const ChecksumList& list, std::span<const ListRecord> records,
                             const CheckScope& scope);

}  // namespace quenvale::verify
