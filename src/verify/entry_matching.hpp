#pragma once
/// Which file of the tree each record of a list names: one target for each
/// distinct key the records have (a path below the directory, or a bare
/// name), and the files the listing finds with that key.
///
/// A list and the listing of its tree come in the same order when the list is
/// Quenvale's of that tree, so a listed file is first held against the next
/// target in list order (and a few after it, for files deleted since): a
/// merge, with no key built and nothing looked up. Only a file that the merge
/// does not place is looked up, in the index of every key that placing the
/// records made. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/packed_strings.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"

namespace quenvale::verify {

/// No position: no target, no file.
inline constexpr std::uint32_t NO_POSITION = UINT32_MAX;

/// One distinct key: the records that name it, in list order, and the files
/// of the tree that have it, as positions the caller gives (see
/// `HashingRounds`): for a path, the file there; for a bare name, the
/// directory's own file of that name, and the matching's others those below
/// it.
struct Target {
  std::uint32_t first_record = 0;
  std::uint32_t record_count = 0;
  std::uint32_t file = NO_POSITION;
  std::uint32_t more = NO_POSITION;  // the files below, kept by the matching
  /// KeyKind::Path: its key among the matching's own, where it is not the
  /// name as the list writes it.
  std::uint32_t path_key = NO_POSITION;
  KeyKind kind = KeyKind::Path;
  bool directly_in = false;

  bool has_files() const { return file != NO_POSITION || more != NO_POSITION; }
};

class EntryMatching {
 public:
  /// The targets of `records` of `list`, whose names are read in `context`,
  /// below `directory`. Records whose names leave the directory have none.
  EntryMatching(const ChecksumList& list, std::span<const ListRecord> records, NameContext context,
                platform::Path directory);

  const NameContext& context() const { return context_; }
  const platform::Path& directory() const { return directory_; }
  std::vector<Target>& targets() { return targets_; }
  const std::vector<Target>& targets() const { return targets_; }
  /// The target of record `record`; NO_POSITION when its name leaves the
  /// directory.
  std::uint32_t target_of(std::size_t record) const { return record_target_[record]; }
  /// The records of `target`, in list order.
  std::vector<std::uint32_t> records_of(const Target& target) const;
  /// The files of `target`: its own, then those below.
  std::vector<std::uint32_t> files_of(const Target& target) const;
  std::string_view key(const Target& target) const;

  /// Whether some target has a key of `kind`.
  bool uses(KeyKind kind) const { return kind_used_[static_cast<std::size_t>(kind)]; }
  /// A bare name stands for several records: the list is a whole tree's.
  bool name_repeated() const { return name_repeated_; }
  /// Some path, not a bare name, lies below the directory.
  bool path_below_directory() const;
  bool all_directly_in() const;

  /// The targets whose key the listed file at `path` has, one for each kind
  /// the list uses (bare names only, when `names_only`).
  std::span<const std::uint32_t> targets_of(platform::PathView path, bool names_only);
  /// The target of `kind` whose key is `key`, if any.
  std::optional<std::uint32_t> find(KeyKind kind, std::string_view key);

  /// Gives `file` to `target`: a bare name's below the directory joins its
  /// others; anything else is the target's own file.
  void give(Target& target, std::uint32_t file, bool below);

  /// The path of `target`'s file below the directory, for reaching it
  /// without the listing; no value when its name leaves the directory.
  std::optional<platform::NativeString> path_of(const Target& target);
  /// `path_of` into `out`, whose room is kept from call to call; false when
  /// the name leaves the directory.
  bool path_into(const Target& target, platform::NativeString& out);

  /// A listed file's name as the list's names are written: Quenvale's
  /// relative form for its lists, the path below the directory for others.
  std::string in_list_form(platform::PathView path) const;

 private:
  // Every key of one kind, by position of its target: open addressing over
  // views of keys that live in the list and in `path_keys_`, made as the
  // records are placed, which it groups by key. A power of two in size, at
  // most half full.
  struct KeyIndex {
    std::vector<std::uint32_t> slots;  // target positions; NO_POSITION when free
  };

  void place(const ChecksumList& list, std::span<const ListRecord> records);
  bool merges(const Target& target, platform::PathView path) const;
  std::uint32_t& slot_for(KeyKind kind, std::string_view key);
  std::optional<std::uint32_t> look_up(KeyKind kind, std::string_view key);

  const ChecksumList& list_;
  std::span<const ListRecord> records_;
  const NameContext context_;
  const platform::Path directory_;
  Placer placer_;
  TextList path_keys_;  // the keys of KeyKind::Path, which the targets index
  std::vector<Target> targets_;
  std::vector<std::uint32_t> record_target_;  // per record
  std::vector<std::uint32_t> next_record_;    // per record: the next of its target
  std::array<bool, KEY_KINDS> kind_used_{};
  std::size_t kinds_used_ = 0;
  bool name_repeated_ = false;

  std::vector<std::vector<std::uint32_t>> more_files_;  // by `Target::more`

  std::size_t next_target_ = 0;  // where the merge stands
  std::array<KeyIndex, KEY_KINDS> indexes_;
  std::array<std::uint32_t, KEY_KINDS> hits_{};
};

}  // namespace quenvale::verify
