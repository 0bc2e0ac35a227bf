#pragma once
/// How the records of a list meet the files hashed for them: a path's records
/// against the file there, a bare name's against the files of that name by
/// content, and the algorithm of entries that do not say it, found from what
/// the files match.
///
/// Main thread only, once the rounds that hashed the files have finished.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "verify/checksum_list.hpp"
#include "verify/entry_matching.hpp"
#include "verify/hashing_rounds.hpp"
#include "verify/tree_check.hpp"

namespace quenvale::verify {

/// Sets what the check found for `record`; a detail, when given, is kept in
/// `check.details`.
void set_outcome(TreeCheck& check, std::size_t record, Outcome outcome, std::string detail = {});

/// The algorithms of `record`'s entries; for an entry that does not say its
/// own, every algorithm of its digest's length.
AlgorithmSet algorithms_of(const ChecksumList& list, const ListRecord& record);

/// The algorithms of `record` whose digest differs from `file`'s; an entry
/// whose algorithm no file could settle differs under all its candidates.
AlgorithmSet differing(const ChecksumList& list, const ListRecord& record, const HashedFile& file);

/// Files by their content, each given to one record at most: the first one
/// not yet given, in the order they were added, whose digests are all the
/// record's. Records of one content and files of it meet in time linear in
/// their number.
class ContentIndex {
 public:
  ContentIndex(const ChecksumList& list, std::span<const ListRecord> records,
               const HashingRounds& files, std::span<const HashAlgorithm> algorithms);

  /// Adds `file`, known as `name` (its last name), unless it failed.
  void add(std::uint32_t file, std::string_view name = {});
  /// The file `record` is given, preferring one whose name is `name`; none
  /// when no file left holds its content.
  std::optional<std::uint32_t> take(std::size_t record, std::string_view name = {});

 private:
  struct Bucket {
    std::vector<std::uint32_t> files;
    std::size_t next = 0;  // every file before it is taken
  };
  std::string key_of(HashAlgorithm algorithm, std::span<const std::byte> digest,
                     std::string_view name) const;
  std::optional<std::uint32_t> take_from(Bucket& bucket, std::size_t record);

  const ChecksumList& list_;
  std::span<const ListRecord> records_;
  const HashingRounds& files_;
  const std::vector<HashAlgorithm> algorithms_;
  std::unordered_map<std::string, Bucket> by_content_;
  std::unordered_map<std::string, Bucket> by_content_and_name_;
  std::vector<bool> taken_;  // by file
};

class RecordComparison {
 public:
  RecordComparison(ChecksumList& list, std::span<const ListRecord> records, EntryMatching& matching,
                   const HashingRounds& files, TreeCheck& check);

  /// Entries that do not say their algorithm take, for the whole list, the
  /// one of their digest's length that the files match: the one most of them
  /// match when several do, the first in menu order on a tie; none when no
  /// file matches any. Told in `TreeCheck::algorithms_found`.
  void settle_algorithms();

  /// Every record of a path against the file there.
  void compare_path(const Target& target);

  /// A bare name, which a list of a directory's files and a list of a whole
  /// tree's both write. A name of one record is first held against the
  /// directory's own file of that name; the files of that name below count
  /// when that does not match or there is none. A name of several records
  /// stands for files anywhere in the tree. Each record is given the first
  /// file not yet given whose content it holds; records left over meet the
  /// files left over in turn (different, naming where the file lies), or are
  /// missing when none is left; files left over after that are no record's.
  /// False when the directory's file differed and `walked_below` says the
  /// files below were not listed: the record stays different until they are.
  bool compare_name(const Target& target, bool walked_below);

  /// Some bare name's record was settled by a file below the directory: the
  /// list is a whole tree's.
  bool found_only_below() const { return found_only_below_; }
  /// The files of bare names that no record took, in no order.
  const std::vector<std::uint32_t>& name_leftovers() const { return name_leftovers_; }

 private:
  ChecksumList& list_;
  std::span<const ListRecord> records_;
  EntryMatching& matching_;
  const HashingRounds& files_;
  TreeCheck& check_;
  bool found_only_below_ = false;
  std::vector<std::uint32_t> name_leftovers_;
};

}  // namespace quenvale::verify
