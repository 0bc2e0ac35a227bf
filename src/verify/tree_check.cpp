#include "verify/tree_check.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "console/hash_while_listing.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/file_digest.hpp"
#include "input/enumeration.hpp"
#include "platform/files.hpp"

namespace quenvale::verify {

namespace {

using platform::PathList;
using platform::PathView;

constexpr std::size_t NONE = SIZE_MAX;

// The files of a batch that could not be hashed, and why: the system's text.
class FailureLog final : public FileFailureSink {
 public:
  void file_failed(std::size_t file, Error error) override {
    const std::vector<std::string_view> messages = error.messages();
    std::lock_guard lock(mutex_);
    failures_.emplace(file, std::string(messages.back()));
  }
  // Only once the batch has finished.
  const std::string* failure(std::size_t file) const {
    const auto found = failures_.find(file);
    return found == failures_.end() ? nullptr : &found->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::string> failures_;
};

// Files hashed with one selection of algorithms, by one batch, fed as the
// listing finds them. Declared so that the batch goes before what it uses.
struct Group {
  Group(std::vector<HashAlgorithm> chosen, std::size_t typed_size, ProgressSink& progress)
      : algorithms(std::move(chosen)),
        paths(typed_size),
        table(algorithms),
        batch(paths, table, algorithms, progress, &failures),
        feed(table, batch) {}

  // The digest of `algorithm` for file `file`. REQUIRES: in the selection.
  std::span<const std::byte> digest(std::size_t file, HashAlgorithm algorithm) const {
    std::span<const std::byte> row = table.row(file);
    for (const HashAlgorithm chosen : algorithms) {
      if (chosen == algorithm) return row.first(digest_length(chosen));
      row = row.subspan(digest_length(chosen));
    }
    return {};
  }

  const std::vector<HashAlgorithm> algorithms;
  PathList paths;
  DigestTable table;
  FailureLog failures;
  HashingBatch batch;
  HashWhileListing feed;
};

// Where one file of a target is hashed.
struct Slot {
  std::size_t group = 0;
  std::size_t file = 0;  // in the group
};

// One distinct key: the records that name it and the files that have it.
struct Target {
  std::vector<std::size_t> records;
  std::size_t group = 0;
  std::vector<Slot> files;
  EntryPlace place;  // its first record's
};

using AlgorithmSet = std::uint32_t;  // bit i: the algorithm of menu number i + 1
static_assert(ALGORITHM_COUNT <= 32);

std::vector<HashAlgorithm> algorithms_of(AlgorithmSet set) {
  std::vector<HashAlgorithm> out;
  for (const HashAlgorithm algorithm : ALL_ALGORITHMS) {
    if (set & (AlgorithmSet{1} << static_cast<unsigned>(algorithm))) out.push_back(algorithm);
  }
  return out;
}

bool digits(std::string_view text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Quenvale's outputs: "checksum_20261221_000818.txt" and ".csv", the
// report "verificacao_20261221_000818.txt", the write probe.
bool is_own_output(std::string_view name) {
  if (name == ".write_test_quenvale.tmp") return true;
  for (const std::string_view prefix : {"checksum_", "verificacao_"}) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    const bool csv_allowed = prefix == "checksum_";
    if (!(rest.ends_with(".txt") || (csv_allowed && rest.ends_with(".csv")))) return false;
    rest.remove_suffix(4);
    return rest.size() == 15 && rest[8] == '_' && digits(rest.substr(0, 8), 8) &&
           digits(rest.substr(9), 6);
  }
  return false;
}

bool same_directory(const platform::Path& a, const platform::Path& b) {
  auto first = platform::DirectoryListing::open(a.empty() ? platform::Path(".") : a);
  auto second = platform::DirectoryListing::open(b.empty() ? platform::Path(".") : b);
  if (!first || !second) return false;
  auto first_id = first->identity();
  auto second_id = second->identity();
  return first_id && second_id && *first_id == *second_id;
}

bool same_digests(const ChecksumList& list, const ListRecord& record, const Group& group,
                  std::size_t file) {
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    const ListEntry& entry = list.entries[e];
    const auto have = group.digest(file, *entry.algorithm);
    if (!std::equal(have.begin(), have.end(), entry.digest_bytes().begin(),
                    entry.digest_bytes().end())) {
      return false;
    }
  }
  return true;
}

std::vector<HashAlgorithm> differing(const ChecksumList& list, const ListRecord& record,
                                     const Group& group, std::size_t file) {
  std::vector<HashAlgorithm> out;
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    const ListEntry& entry = list.entries[e];
    const auto have = group.digest(file, *entry.algorithm);
    if (!std::equal(have.begin(), have.end(), entry.digest_bytes().begin(),
                    entry.digest_bytes().end())) {
      out.push_back(*entry.algorithm);
    }
  }
  return out;
}

class Check final : public ListingObserver {
 public:
  Check(const ChecksumList& list, std::span<const ListRecord> records, const CheckScope& scope)
      : list_(list), records_(records), scope_(scope) {
    result_.records.resize(records.size());
  }

  Result<TreeCheck> run();

  void files_listed(const PathList& listed) override;

 private:
  void place_records();
  Result<InputMode> choose_scope();
  void take_listed(std::size_t file);
  void reach_unlisted();
  void hash();
  void compare();
  void compare_shared(const Target& target);
  void find_moved();
  bool excluded(PathView path) const;
  Group& group_of(AlgorithmSet set);

  const ChecksumList& list_;
  std::span<const ListRecord> records_;
  const CheckScope& scope_;
  TreeCheck result_;

  KeyKind quenvale_kind_ = KeyKind::QuenvaleName;
  bool names_anywhere_ = false;  // a name-only list of a whole tree
  std::array<std::unordered_map<std::string, std::size_t>, KEY_KINDS> target_of_key_;
  std::array<bool, KEY_KINDS> kind_used_{};
  std::vector<Target> targets_;
  ProgressRelay progress_;
  std::vector<AlgorithmSet> group_sets_;
  std::vector<std::unique_ptr<Group>> groups_;

  PathList listed_;
  std::size_t seen_ = 0;
  std::vector<std::size_t> new_files_;  // positions in `listed_`
  bool list_beside_ = false;            // the list lies directly in the directory
  std::string list_name_;
  std::string list_text_;
};

Group& Check::group_of(AlgorithmSet set) {
  for (std::size_t g = 0; g < group_sets_.size(); ++g) {
    if (group_sets_[g] == set) return *groups_[g];
  }
  group_sets_.push_back(set);
  groups_.push_back(std::make_unique<Group>(algorithms_of(set), scope_.directory.native().size(),
                                            progress_));
  return *groups_.back();
}

void Check::place_records() {
  quenvale_kind_ = quenvale_kind_of(list_);
  std::vector<AlgorithmSet> sets;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const ListRecord& record = records_[r];
    EntryPlace place =
        place_of(list_.entries[record.first_entry], list_.names[record.first_entry], quenvale_kind_);
    if (place.outside) {
      result_.records[r].outcome = Outcome::Outside;
      continue;
    }
    const auto kind = static_cast<std::size_t>(place.kind);
    kind_used_[kind] = true;
    auto [at, added] = target_of_key_[kind].try_emplace(place.key, targets_.size());
    if (added) {
      targets_.push_back(Target{});
      targets_.back().place = std::move(place);
      sets.push_back(0);
    }
    targets_[at->second].records.push_back(r);
    for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
      sets[at->second] |= AlgorithmSet{1} << static_cast<unsigned>(*list_.entries[e].algorithm);
    }
  }
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    Group& group = group_of(sets[t]);
    targets_[t].group = static_cast<std::size_t>(
        std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == &group; }) -
        groups_.begin());
  }
}

// The directory alone when every entry lies directly in it; for Quenvale's
// name form, only when the names are all found there (else they are the
// names of a tree's files, wherever these lie).
Result<InputMode> Check::choose_scope() {
  const bool all_direct = std::all_of(targets_.begin(), targets_.end(),
                                      [](const Target& t) { return t.place.directly_in; });
  if (!all_direct) return InputMode::Recursive;
  if (!kind_used_[static_cast<std::size_t>(KeyKind::QuenvaleName)]) return InputMode::Directory;
  auto flat = list_input_files(InputMode::Directory, scope_.directory);
  if (!flat) return fail(std::move(flat.error()));
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < flat->size(); ++i) {
    names.insert(listed_key(KeyKind::QuenvaleName, flat->path(i), scope_.directory));
  }
  const auto& keys = target_of_key_[static_cast<std::size_t>(KeyKind::QuenvaleName)];
  names_anywhere_ = std::any_of(keys.begin(), keys.end(),
                                [&](const auto& key) { return !names.contains(key.first); });
  return names_anywhere_ ? InputMode::Recursive : InputMode::Directory;
}

void Check::files_listed(const PathList& listed) {
  for (; seen_ < listed.size(); ++seen_) take_listed(seen_);
}

void Check::take_listed(std::size_t file) {
  const PathView path = listed_.path(file);
  bool matched = false;
  std::size_t last_group = NONE;
  std::size_t last_index = 0;
  for (std::size_t kind = 0; kind < KEY_KINDS; ++kind) {
    if (!kind_used_[kind]) continue;
    const auto found = target_of_key_[kind].find(listed_key(static_cast<KeyKind>(kind), path,
                                                            scope_.directory));
    if (found == target_of_key_[kind].end()) continue;
    Target& target = targets_[found->second];
    matched = true;
    // One read of a file for every target of its group that it has.
    if (target.group != last_group) {
      Group& group = *groups_[target.group];
      group.paths.push_back(path.native());
      last_group = target.group;
      last_index = group.paths.size() - 1;
      group.feed.files_listed(group.paths);
    }
    target.files.push_back({last_group, last_index});
  }
  if (!matched && !excluded(path)) new_files_.push_back(file);
}

bool Check::excluded(PathView path) const {
  if (platform::path_text(path) == list_text_) return true;
  if (!list_beside_) return false;
  const std::string below = shown_below(path, scope_.directory);
  if (below.find('/') != std::string::npos) return false;
  return below == list_name_ || is_own_output(below);
}

// Entries the listing did not find may still be reachable by their names:
// through a way the listing does not take, or as what is no file.
void Check::reach_unlisted() {
  for (Target& target : targets_) {
    if (!target.files.empty()) continue;
    const auto set_all = [&](Outcome outcome, std::string detail) {
      for (const std::size_t r : target.records) result_.records[r] = {outcome, {}, detail};
    };
    if (target.place.kind == KeyKind::QuenvaleName && names_anywhere_) {
      set_all(Outcome::Missing, "");
      continue;
    }
    const platform::NativeString path = joined_path(scope_.directory, target.place.components);
    auto info = platform::file_info(path);
    if (!info || info->kind == platform::FileKind::Dangling) {
      set_all(Outcome::Missing, "");
    } else if (info->kind == platform::FileKind::Directory) {
      set_all(Outcome::Unreadable, "é um diretório, não um arquivo");
    } else if (info->kind == platform::FileKind::Other) {
      set_all(Outcome::Unreadable, "não é um arquivo comum (é um dispositivo, um FIFO ou um soquete)");
    } else {
      Group& group = *groups_[target.group];
      group.paths.push_back(path);
      target.files.push_back({target.group, group.paths.size() - 1});
    }
  }
}

void Check::hash() {
  std::size_t total = 0;
  for (const auto& group : groups_) total += group->paths.size();
  if (total == 1) {
    // A file alone, as Quenvale hashes one: on this thread, under a byte count.
    for (const auto& group : groups_) {
      if (group->paths.empty()) continue;
      const PathView path = group->paths.path(0);
      const auto info = platform::file_info(path);
      group->table.grow_to(1);
      ConsoleProgress bar(info ? info->size : 0, scope_.bar_target);
      bar.apply_template(BYTE_COUNT_TEMPLATE);
      bar.set_text("Calculando hash...");
      auto hashed = hash_file_into(path, group->algorithms, &bar, group->table.row(0));
      if (!hashed) {
        group->failures.file_failed(0, std::move(hashed.error()));
        return;  // the bar's line is erased here
      }
      bar.complete("Hash finalizado.");
    }
    return;
  }
  if (total == 0) return;
  for (const auto& group : groups_) {
    group->feed.listing_ended(group->paths);
    if (group->paths.size() == 1) {  // too few for the feed alone
      group->table.grow_to(1);
      group->batch.hash_up_to(1);
    }
  }
  ConsoleProgress bar(total, scope_.bar_target);
  bar.apply_template(FILE_COUNT_TEMPLATE);
  progress_.attach(bar);
  bar.set_text("Calculando hashes...");
  for (const auto& group : groups_) (void)group->batch.finish();  // failures are in its log
  bar.complete("Hashes calculados.");
}

void Check::compare() {
  for (const Target& target : targets_) {
    if (target.files.empty()) continue;
    if (target.files.size() > 1 || (names_anywhere_ && target.records.size() > 1)) {
      compare_shared(target);
      continue;
    }
    const Slot slot = target.files.front();
    const Group& group = *groups_[slot.group];
    for (const std::size_t r : target.records) {
      RecordResult& out = result_.records[r];
      if (const std::string* failure = group.failures.failure(slot.file)) {
        out = {Outcome::Unreadable, {}, *failure};
        continue;
      }
      out.differing = differing(list_, records_[r], group, slot.file);
      out.outcome = out.differing.empty() ? Outcome::Ok : Outcome::Different;
    }
  }
}

// One name for several files, or several records of one name: each record is
// given the first file not yet given whose content it holds.
void Check::compare_shared(const Target& target) {
  if (target.files.size() > 1) result_.shared_names.push_back({target.records.front(), target.files.size()});
  std::vector<bool> taken(target.files.size(), false);
  std::vector<std::size_t> left;
  for (const std::size_t r : target.records) {
    bool found = false;
    for (std::size_t f = 0; f < target.files.size() && !found; ++f) {
      const Slot slot = target.files[f];
      const Group& group = *groups_[slot.group];
      if (taken[f] || group.failures.failure(slot.file) != nullptr) continue;
      if (same_digests(list_, records_[r], group, slot.file)) {
        taken[f] = true;
        found = true;
        result_.records[r].outcome = Outcome::Ok;
      }
    }
    if (!found) left.push_back(r);
  }
  std::vector<std::size_t> untaken;
  for (std::size_t f = 0; f < taken.size(); ++f) {
    if (!taken[f]) untaken.push_back(f);
  }
  for (const std::size_t r : left) {
    RecordResult& out = result_.records[r];
    if (untaken.empty()) {
      out = {Outcome::Missing, {}, ""};
      continue;
    }
    const Slot slot = target.files[untaken.front()];
    const Group& group = *groups_[slot.group];
    if (untaken.size() == 1 && group.failures.failure(slot.file) != nullptr) {
      out = {Outcome::Unreadable, {}, *group.failures.failure(slot.file)};
    } else if (untaken.size() == 1) {
      out = {Outcome::Different, differing(list_, records_[r], group, slot.file), ""};
    } else {
      // Which of the files it was, the list cannot say.
      const ListRecord& record = records_[r];
      out.outcome = Outcome::Different;
      for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
        out.differing.push_back(*list_.entries[e].algorithm);
      }
    }
  }
  // The files of a listed name that no record has are new.
  if (left.empty()) {
    for (const std::size_t f : untaken) {
      const Slot slot = target.files[f];
      result_.new_files.push_back(shown_below(groups_[slot.group]->paths.path(slot.file),
                                              scope_.directory));
    }
  }
}

// A missing record whose content a new file holds has moved there. The new
// files are hashed only when some record is missing.
void Check::find_moved() {
  std::vector<std::size_t> missing;
  AlgorithmSet set = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (result_.records[r].outcome != Outcome::Missing) continue;
    missing.push_back(r);
    const ListRecord& record = records_[r];
    for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
      set |= AlgorithmSet{1} << static_cast<unsigned>(*list_.entries[e].algorithm);
    }
  }
  std::vector<bool> moved_to(new_files_.size(), false);
  if (!missing.empty() && !new_files_.empty()) {
    ProgressRelay progress;
    Group group(algorithms_of(set), listed_.typed_size(), progress);
    for (const std::size_t file : new_files_) group.paths.push_back(listed_[file]);
    group.table.grow_to(group.paths.size());
    ConsoleProgress bar(group.paths.size(), scope_.bar_target);
    bar.apply_template(FILE_COUNT_TEMPLATE);
    progress.attach(bar);
    bar.set_text("Procurando arquivos movidos...");
    group.batch.hash_up_to(group.paths.size());
    (void)group.batch.finish();
    bar.complete("Busca concluída.");

    // New files by their first digest, so that each missing record looks at
    // the few that can hold its content.
    std::unordered_map<std::string, std::vector<std::size_t>> by_digest;
    const HashAlgorithm first = group.algorithms.front();
    for (std::size_t f = 0; f < group.paths.size(); ++f) {
      if (group.failures.failure(f) != nullptr) continue;
      const auto digest = group.digest(f, first);
      by_digest[std::string(reinterpret_cast<const char*>(digest.data()), digest.size())]
          .push_back(f);
    }
    for (const std::size_t r : missing) {
      const ListRecord& record = records_[r];
      // Any of the record's entries picks the candidates: they must hold all.
      std::vector<std::size_t> candidates;
      for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
        if (*list_.entries[e].algorithm != first) continue;
        const auto bytes = list_.entries[e].digest_bytes();
        const auto found =
            by_digest.find(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (found != by_digest.end()) candidates = found->second;
      }
      if (std::none_of(list_.entries.begin() + static_cast<std::ptrdiff_t>(record.first_entry),
                       list_.entries.begin() +
                           static_cast<std::ptrdiff_t>(record.first_entry + record.entry_count),
                       [&](const ListEntry& e) { return *e.algorithm == first; })) {
        for (std::size_t f = 0; f < group.paths.size(); ++f) candidates.push_back(f);
      }
      for (const std::size_t f : candidates) {
        if (moved_to[f] || group.failures.failure(f) != nullptr) continue;
        if (!same_digests(list_, record, group, f)) continue;
        moved_to[f] = true;
        result_.records[r] = {Outcome::Moved, {}, shown_below(group.paths.path(f), scope_.directory)};
        break;
      }
    }
  }
  for (std::size_t f = 0; f < new_files_.size(); ++f) {
    if (!moved_to[f]) {
      result_.new_files.push_back(shown_below(listed_.path(new_files_[f]), scope_.directory));
    }
  }
}

Result<TreeCheck> Check::run() {
  if (auto listing = platform::DirectoryListing::open(scope_.directory); !listing) {
    return fail(std::move(listing.error())
                    .context(fmt::format("Não foi possível ler o diretório: {}",
                                         platform::path_text(scope_.directory))));
  }
  list_text_ = platform::path_text(scope_.list_path);
  list_name_ = platform::native_to_utf8(platform::final_name(scope_.list_path.native()));
  list_beside_ = same_directory(scope_.list_path.parent_path(), scope_.directory);

  place_records();
  auto mode = choose_scope();
  if (!mode) {
    return fail(std::move(mode.error())
                    .context(fmt::format("Não foi possível ler o diretório: {}",
                                         platform::path_text(scope_.directory))));
  }
  // The files are hashed as the listing finds them.
  auto listed = list_input_files(*mode, scope_.directory, listed_, this);
  if (!listed) result_.unlisted.push_back(listed.error().render());
  reach_unlisted();
  hash();
  compare();
  find_moved();
  return std::move(result_);
}

}  // namespace

Result<TreeCheck> check_tree(const ChecksumList& list, std::span<const ListRecord> records,
                             const CheckScope& scope) {
  Check check(list, records, scope);
  return check.run();
}

}  // namespace quenvale::verify
