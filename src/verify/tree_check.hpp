#pragma once
/// The check of a directory against the records of a list: the directory is
/// listed as Quenvale lists it, every file the list names is read once,
/// beside the listing, by the same batch, for every algorithm the list names,
/// and each record's digests are held against the file's.
///
/// Main thread only; the hashing runs on the batch's own threads inside the
/// call.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "dialogue/progress.hpp"
#include "hashing/algorithm.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"

namespace quenvale::verify {

enum class Outcome : std::uint8_t { Ok, Different, Missing, Unreadable, Outside, Moved };

inline constexpr std::uint32_t NO_DETAIL = UINT32_MAX;

/// What the check found for one record (kept small: there may be millions).
struct RecordResult {
  Outcome outcome = Outcome::Missing;
  AlgorithmSet differing;  // Outcome::Different: whose digests differ
  /// Outcome::Unreadable: why; Outcome::Moved: the file's name now;
  /// Outcome::Different, for a name that stands for files anywhere in the
  /// tree: where the files of that name were found. A position in
  /// `TreeCheck::details`.
  std::uint32_t detail = NO_DETAIL;
};

/// A name that stands for several files of the tree, which the list cannot
/// tell apart: its records were matched to them by content.
struct SharedName {
  std::size_t record = 0;  // the first record of the name
  std::size_t files = 0;   // how many files of the tree have it
};

/// A part of the tree that could not be listed, and why.
struct UnlistedPart {
  std::string path;    // as typed, below the directory
  std::string reason;  // the system's
  /// Entries of the list may lie below it (their verdicts say what became of
  /// them): the check cannot say what else it holds. Otherwise it holds
  /// nothing the list names, and only new files can hide there.
  bool holds_entries = false;
};

/// How the algorithm of entries that do not say it was found from the files:
/// every candidate of their digest's length was computed, and `algorithm` is
/// the one the files matched; none when no candidate matched any file.
struct AlgorithmFound {
  std::size_t digest_length = 0;  // bytes
  std::optional<HashAlgorithm> algorithm;
  std::vector<HashAlgorithm> candidates;
};

/// Everything found. Texts are the bytes as the list or the system gave them:
/// whoever shows them escapes what a terminal would act on.
struct TreeCheck {
  std::vector<RecordResult> records;  // one per record, in list order
  std::vector<std::string> details;
  /// Files in the list's scope that it does not name, as `shown_below` shows
  /// them, in listing order.
  std::vector<std::string> new_files;
  std::vector<UnlistedPart> unlisted;
  std::vector<SharedName> shared_names;
  std::vector<AlgorithmFound> algorithms_found;
};

struct CheckScope {
  platform::Path directory;  // what the names are below
  platform::Path list_path;  // the list read, which is no new file; empty for standard input
  DrawTarget bar_target;
  /// Missing entries are left missing: no new file is hashed to find where
  /// they went (their report leaves them out).
  bool ignore_missing = false;
  /// False: nothing is listed; the files the list names are reached by their
  /// paths alone, and no file is new or the target of a move.
  bool find_new_files = true;
  /// Absolute names are checked wherever they point, not only below the
  /// directory (names on several drives; no file is new then).
  bool names_where_they_point = false;
};

/// Checks `records` of `list`. An entry that does not say its algorithm is
/// given the one found from the files (see `AlgorithmFound`). The scope is the
/// directory alone when every entry lies directly in it, the tree below it
/// otherwise; a list of bare names is held first against the directory's own
/// files and, where that does not settle it, against the files of those names
/// anywhere below. Fails only when the directory cannot be listed at all.
Result<TreeCheck> check_tree(ChecksumList& list, std::span<const ListRecord> records,
                             const CheckScope& scope);

}  // namespace quenvale::verify
