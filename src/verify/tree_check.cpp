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

#include "common/text.hpp"
#include "console/hash_while_listing.hpp"
#include "console/output_directory.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/file_digest.hpp"
#include "input/enumeration.hpp"
#include "platform/files.hpp"
#include "results/checksum_files.hpp"
#include "verify/report_file.hpp"

namespace quenvale::verify {

namespace {

using platform::PathList;
using platform::PathView;

constexpr std::uint32_t NONE32 = UINT32_MAX;

constexpr AlgorithmSet bit(HashAlgorithm algorithm) {
  return AlgorithmSet{1} << static_cast<unsigned>(algorithm);
}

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
// listing finds them. The failure log comes before the batch that writes to it.
struct Group {
  Group(std::vector<HashAlgorithm> chosen, std::size_t typed_size, ProgressSink& progress)
      : algorithms(std::move(chosen)),
        batch(PathList(typed_size), algorithms, progress, &failures),
        paths(batch.files()),
        table(batch.table()),
        feed(batch) {}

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
  FailureLog failures;
  HashingBatch batch;  // holds the list and the table
  PathList& paths;
  DigestTable& table;
  HashWhileListing feed;
};

// One distinct key: the records that name it (a chain through
// `next_record_`) and the files of the directory that have it: the first, and
// any more in `more_files_`, as positions in the batch's list.
struct Target {
  std::uint32_t first_record = 0;
  std::uint32_t file = NONE32;
  std::uint32_t more = NONE32;  // in `more_files_`
  KeyKind kind = KeyKind::Path;
  bool directly_in = false;
};

std::vector<HashAlgorithm> algorithms_of(AlgorithmSet set) {
  std::vector<HashAlgorithm> out;
  for (const HashAlgorithm algorithm : ALL_ALGORITHMS) {
    if (set & bit(algorithm)) out.push_back(algorithm);
  }
  return out;
}

// Quenvale's outputs: "checksum_20261221_000818.txt" and ".csv", the
// reports "verificacao_20261221_000818.txt" (and "_2.txt"...), the write probe.
bool is_own_output(std::string_view name) {
  return name == PROBE_FILE_NAME || is_checksum_file_name(name) || is_report_name(name);
}

bool same_directory(const platform::Path& a, const platform::Path& b) {
  auto first = platform::DirectoryListing::open(a.empty() ? platform::Path(".") : a);
  auto second = platform::DirectoryListing::open(b.empty() ? platform::Path(".") : b);
  if (!first || !second) return false;
  auto first_id = first->identity();
  auto second_id = second->identity();
  return first_id && second_id && *first_id == *second_id;
}

// The algorithms of `record` whose digest differs from file `file`'s.
AlgorithmSet differing(const ChecksumList& list, const ListRecord& record, const Group& group,
                       std::size_t file) {
  AlgorithmSet out = 0;
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    const auto have = group.digest(file, *list.entries[e].algorithm);
    const auto want = list.digest(e);
    if (!std::equal(have.begin(), have.end(), want.begin(), want.end())) {
      out |= bit(*list.entries[e].algorithm);
    }
  }
  return out;
}

AlgorithmSet algorithms_of(const ChecksumList& list, const ListRecord& record) {
  AlgorithmSet set = 0;
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    set |= bit(*list.entries[e].algorithm);
  }
  return set;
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
  void drop_other_spellings(const std::vector<std::uint32_t>& reached);
  void hash();
  void compare();
  void compare_shared(const Target& target);
  void find_moved();
  bool excluded(PathView path) const;
  void set_outcome(std::size_t record, Outcome outcome, std::string detail = {});
  std::vector<std::uint32_t> files_of(const Target& target) const;
  std::vector<std::uint32_t> records_of(const Target& target) const;

  const ChecksumList& list_;
  std::span<const ListRecord> records_;
  const CheckScope& scope_;
  TreeCheck result_;

  KeyKind quenvale_kind_ = KeyKind::QuenvaleName;
  bool names_anywhere_ = false;  // a name-only list of a whole tree
  TextList path_keys_;           // the keys of KeyKind::Path, which the maps view
  std::array<std::unordered_map<std::string_view, std::uint32_t>, KEY_KINDS> target_of_key_;
  std::array<bool, KEY_KINDS> kind_used_{};
  std::vector<Target> targets_;
  std::vector<std::uint32_t> next_record_;  // per record: the next of its target
  std::vector<std::vector<std::uint32_t>> more_files_;
  ProgressRelay progress_;
  // Every file once, with every algorithm the list names: one batch at a
  // time, since a batch's workers wait inside the pool for its next files.
  std::unique_ptr<Group> group_;

  PathList listed_;
  std::size_t seen_ = 0;
  std::vector<std::size_t> new_files_;  // positions in `listed_`
  bool list_beside_ = false;            // the list lies directly in the directory
  std::string list_name_;
  std::string list_sibling_name_;  // the .txt of a .csv list: the same list
  std::string list_text_;
};

void Check::set_outcome(std::size_t record, Outcome outcome, std::string detail) {
  RecordResult& out = result_.records[record];
  out.outcome = outcome;
  if (detail.empty()) return;
  out.detail = static_cast<std::uint32_t>(result_.details.size());
  result_.details.push_back(std::move(detail));
}

std::vector<std::uint32_t> Check::files_of(const Target& target) const {
  std::vector<std::uint32_t> files;
  if (target.file != NONE32) files.push_back(target.file);
  if (target.more != NONE32) {
    const auto& more = more_files_[target.more];
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::vector<std::uint32_t> Check::records_of(const Target& target) const {
  std::vector<std::uint32_t> records;
  for (std::uint32_t r = target.first_record; r != NONE32; r = next_record_[r]) {
    records.push_back(r);
  }
  return records;
}

void Check::place_records() {
  quenvale_kind_ = quenvale_kind_of(list_);
  // The places first, so that the keys kept in `path_keys_` no longer move
  // when the maps take views of them.
  std::vector<EntryPlace> places;
  places.reserve(records_.size());
  for (const ListRecord& record : records_) {
    places.push_back(place_of(list_.entries[record.first_entry], list_.names[record.first_entry],
                              quenvale_kind_));
    if (places.back().kind == KeyKind::Path && !places.back().outside) {
      path_keys_.push_back(places.back().path_key);
      places.back().path_key = std::string();
    }
  }
  next_record_.assign(records_.size(), NONE32);
  std::vector<std::uint32_t> last_record;
  AlgorithmSet algorithms = 0;
  std::size_t path_key = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const EntryPlace& place = places[r];
    if (place.outside) {
      set_outcome(r, Outcome::Outside);
      continue;
    }
    const auto kind = static_cast<std::size_t>(place.kind);
    const std::string_view key =
        place.kind == KeyKind::Path ? path_keys_[path_key++] : list_.names[records_[r].first_entry];
    kind_used_[kind] = true;
    if (target_of_key_[kind].empty()) target_of_key_[kind].reserve(records_.size());
    const auto [at, added] =
        target_of_key_[kind].try_emplace(key, static_cast<std::uint32_t>(targets_.size()));
    const std::uint32_t t = at->second;
    if (added) {
      targets_.push_back(
          {static_cast<std::uint32_t>(r), NONE32, NONE32, place.kind, place.directly_in});
      last_record.push_back(static_cast<std::uint32_t>(r));
    } else {
      next_record_[last_record[t]] = static_cast<std::uint32_t>(r);
      last_record[t] = static_cast<std::uint32_t>(r);
    }
    algorithms |= algorithms_of(list_, records_[r]);
  }
  group_ = std::make_unique<Group>(algorithms_of(algorithms), scope_.directory.native().size(),
                                   progress_);
}

// The directory alone when every entry lies directly in it; for Quenvale's
// name form, only when the names are all found there (else they are the
// names of a tree's files, wherever these lie).
Result<InputMode> Check::choose_scope() {
  const bool all_direct =
      std::all_of(targets_.begin(), targets_.end(), [](const Target& t) { return t.directly_in; });
  if (!all_direct) return InputMode::Recursive;
  if (!kind_used_[static_cast<std::size_t>(KeyKind::QuenvaleName)]) return InputMode::Directory;
  auto flat = list_input_files(InputMode::Directory, scope_.directory);
  if (!flat) return fail(std::move(flat.error()));
  std::unordered_set<std::string> names;
  for (std::size_t i = 0; i < flat->size(); ++i) {
    names.insert(listed_key(KeyKind::QuenvaleName, flat->path(i), scope_.directory));
  }
  const auto& keys = target_of_key_[static_cast<std::size_t>(KeyKind::QuenvaleName)];
  names_anywhere_ = std::any_of(keys.begin(), keys.end(), [&](const auto& key) {
    return !names.contains(std::string(key.first));
  });
  return names_anywhere_ ? InputMode::Recursive : InputMode::Directory;
}

// The files of a directory go to the batch together, as Quenvale hands them.
void Check::files_listed(const PathList& listed) {
  for (; seen_ < listed.size(); ++seen_) take_listed(seen_);
  group_->feed.files_listed(group_->paths);
}

void Check::take_listed(std::size_t file) {
  const PathView path = listed_.path(file);
  bool matched = false;
  std::uint32_t index = NONE32;
  for (std::size_t kind = 0; kind < KEY_KINDS; ++kind) {
    if (!kind_used_[kind]) continue;
    const std::string key = listed_key(static_cast<KeyKind>(kind), path, scope_.directory);
    const auto found = target_of_key_[kind].find(key);
    if (found == target_of_key_[kind].end()) continue;
    Target& target = targets_[found->second];
    matched = true;
    // One read of a file for every target it has.
    if (index == NONE32) {
      group_->paths.push_back(path.native());
      index = static_cast<std::uint32_t>(group_->paths.size() - 1);
    }
    const std::uint32_t last_index = index;
    if (target.file == NONE32) {
      target.file = last_index;
    } else {
      if (target.more == NONE32) {
        target.more = static_cast<std::uint32_t>(more_files_.size());
        more_files_.emplace_back();
      }
      more_files_[target.more].push_back(last_index);
    }
  }
  if (!matched && !excluded(path)) new_files_.push_back(file);
}

bool Check::excluded(PathView path) const {
  if (platform::path_text(path) == list_text_) return true;
  if (!list_beside_) return false;
  const std::string below = shown_below(path, scope_.directory);
  if (below.find('/') != std::string::npos) return false;
  return below == list_name_ || below == list_sibling_name_ || is_own_output(below);
}

// Entries the listing did not find may still be reachable by their names:
// through a way the listing does not take, or as what is no file. One that
// cannot be reached is missing when the listing saw the whole scope; else the
// system says why it cannot be reached.
void Check::reach_unlisted() {
  const bool listing_complete = result_.unlisted.empty();
  std::vector<std::uint32_t> reached;
  for (Target& target : targets_) {
    if (target.file != NONE32) continue;
    const auto set_all = [&](Outcome outcome, std::string_view detail) {
      for (const std::uint32_t r : records_of(target)) set_outcome(r, outcome, std::string(detail));
    };
    if (target.kind == KeyKind::QuenvaleName && names_anywhere_) {
      set_all(Outcome::Missing, "");
      continue;
    }
    const std::size_t first = records_[target.first_record].first_entry;
    const auto path = path_below(scope_.directory, list_.entries[first], list_.names[first]);
    const auto info = path ? platform::file_info(*path) : Result<platform::FileInfo>(fail("fora"));
    if (!info && !listing_complete) {
      set_all(Outcome::Unreadable, info.error().messages().back());
    } else if (!info || info->kind == platform::FileKind::Dangling) {
      set_all(Outcome::Missing, "");
    } else if (info->kind == platform::FileKind::Directory) {
      set_all(Outcome::Unreadable, "é um diretório, não um arquivo");
    } else if (info->kind == platform::FileKind::Other) {
      set_all(Outcome::Unreadable,
              "não é um arquivo comum (é um dispositivo, um FIFO ou um soquete)");
    } else {
      group_->paths.push_back(*path);
      target.file = static_cast<std::uint32_t>(group_->paths.size() - 1);
      reached.push_back(static_cast<std::uint32_t>(&target - targets_.data()));
    }
  }
  if (!reached.empty()) drop_other_spellings(reached);
}

// A name the listing did not find that still leads to a file, where names are
// compared without regard to case (Windows), is the listed file of the same
// name in other case, which is then no new file.
void Check::drop_other_spellings(const std::vector<std::uint32_t>& reached) {
  std::unordered_set<std::string> lowered;
  for (const std::uint32_t t : reached) {
    const Target& target = targets_[t];
    const std::size_t first = records_[target.first_record].first_entry;
    const auto path = path_below(scope_.directory, list_.entries[first], list_.names[first]);
    if (path) lowered.insert(to_lower(lossy_utf8(shown_below(*path, scope_.directory))));
  }
  std::erase_if(new_files_, [&](std::size_t file) {
    return lowered.contains(to_lower(shown_below(listed_.path(file), scope_.directory)));
  });
}

void Check::hash() {
  Group& group = *group_;
  if (group.paths.size() == 1) {
    // A file alone, as Quenvale hashes one: on this thread, under a byte count.
    const PathView path = group.paths.path(0);
    const auto info = platform::file_info(path);
    group.table.grow_to(1);
    ConsoleProgress bar(info ? info->size : 0, scope_.bar_target);
    bar.apply_template(BYTE_COUNT_TEMPLATE);
    bar.set_text("Calculando hash...");
    auto hashed = hash_file_into(path, group.algorithms, &bar, group.table.row(0));
    if (!hashed) {
      group.failures.file_failed(0, std::move(hashed.error()));
      return;  // the bar's line is erased here
    }
    bar.complete("Hash finalizado.");
    return;
  }
  if (group.paths.empty()) return;
  group.feed.listing_ended(group.paths);
  ConsoleProgress bar(group.paths.size(), scope_.bar_target);
  bar.apply_template(FILE_COUNT_TEMPLATE);
  progress_.attach(bar);
  bar.set_text("Calculando hashes...");
  (void)group.batch.finish();  // failures are in its log
  bar.complete("Hashes calculados.");
}

void Check::compare() {
  for (const Target& target : targets_) {
    if (target.file == NONE32) continue;
    if (target.more != NONE32 || (names_anywhere_ && next_record_[target.first_record] != NONE32)) {
      compare_shared(target);
      continue;
    }
    const Group& group = *group_;
    const std::string* failure = group.failures.failure(target.file);
    for (std::uint32_t r = target.first_record; r != NONE32; r = next_record_[r]) {
      if (failure != nullptr) {
        set_outcome(r, Outcome::Unreadable, *failure);
        continue;
      }
      RecordResult& out = result_.records[r];
      out.differing = differing(list_, records_[r], group, target.file);
      out.outcome = out.differing == 0 ? Outcome::Ok : Outcome::Different;
    }
  }
}

// One name for several files, or several records of one name: each record is
// given the first file not yet given whose content it holds.
void Check::compare_shared(const Target& target) {
  const std::vector<std::uint32_t> files = files_of(target);
  const std::vector<std::uint32_t> records = records_of(target);
  const Group& group = *group_;
  if (files.size() > 1) result_.shared_names.push_back({records.front(), files.size()});
  std::vector<bool> taken(files.size(), false);
  std::vector<std::uint32_t> left;
  for (const std::uint32_t r : records) {
    bool found = false;
    for (std::size_t f = 0; f < files.size() && !found; ++f) {
      if (taken[f] || group.failures.failure(files[f]) != nullptr) continue;
      if (differing(list_, records_[r], group, files[f]) == 0) {
        taken[f] = found = true;
        set_outcome(r, Outcome::Ok);
      }
    }
    if (!found) left.push_back(r);
  }
  std::vector<std::uint32_t> untaken;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!taken[f]) untaken.push_back(files[f]);
  }
  for (const std::uint32_t r : left) {
    if (untaken.empty()) {
      set_outcome(r, Outcome::Missing);
    } else if (untaken.size() == 1 && group.failures.failure(untaken.front()) != nullptr) {
      set_outcome(r, Outcome::Unreadable, *group.failures.failure(untaken.front()));
    } else {
      // With several files left, which one it was the list cannot say: every
      // algorithm of the record is said to differ.
      set_outcome(r, Outcome::Different);
      result_.records[r].differing = untaken.size() == 1
                                         ? differing(list_, records_[r], group, untaken.front())
                                         : algorithms_of(list_, records_[r]);
    }
  }
  // The files of a listed name that no record has are new.
  if (left.empty()) {
    for (const std::uint32_t f : untaken) {
      result_.new_files.push_back(shown_below(group.paths.path(f), scope_.directory));
    }
  }
}

// A missing record whose content a new file holds has moved there. The new
// files are hashed only when some record is missing.
void Check::find_moved() {
  std::vector<std::size_t> missing;
  AlgorithmSet set = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (result_.records[r].outcome != Outcome::Missing || scope_.ignore_missing) continue;
    missing.push_back(r);
    set |= algorithms_of(list_, records_[r]);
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
    (void)group.batch.finish();  // failures are in its log
    bar.complete("Busca concluída.");

    // The new files by one digest each, so that a missing record looks only
    // at those that may hold its content.
    const HashAlgorithm first = group.algorithms.front();
    const auto as_key = [](std::span<const std::byte> digest) {
      return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
    };
    std::unordered_map<std::string, std::vector<std::size_t>> by_digest;
    for (std::size_t f = 0; f < group.paths.size(); ++f) {
      if (group.failures.failure(f) == nullptr)
        by_digest[as_key(group.digest(f, first))].push_back(f);
    }
    std::vector<std::size_t> all(group.paths.size());
    for (std::size_t f = 0; f < all.size(); ++f) all[f] = f;
    for (const std::size_t r : missing) {
      const ListRecord& record = records_[r];
      const std::vector<std::size_t>* candidates = &all;
      for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
        if (*list_.entries[e].algorithm != first) continue;
        const auto found = by_digest.find(as_key(list_.digest(e)));
        static const std::vector<std::size_t> none;
        candidates = found == by_digest.end() ? &none : &found->second;
      }
      for (const std::size_t f : *candidates) {
        if (moved_to[f] || group.failures.failure(f) != nullptr) continue;
        if (differing(list_, record, group, f) != 0) continue;
        moved_to[f] = true;
        set_outcome(r, Outcome::Moved, shown_below(group.paths.path(f), scope_.directory));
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
  if (scope_.list_path.extension() == platform::Path(".csv")) {
    platform::Path sibling = scope_.list_path;
    sibling.replace_extension(".txt");
    list_sibling_name_ = platform::native_to_utf8(platform::final_name(sibling.native()));
  }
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
