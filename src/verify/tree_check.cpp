#include "verify/tree_check.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "console/hash_while_listing.hpp"
#include "dialogue/bar_texts.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_state.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/file_digest.hpp"
#include "input/enumeration.hpp"
#include "platform/files.hpp"
#include "results/output_names.hpp"

namespace quenvale::verify {

namespace {

using platform::DirectoryId;
using platform::NativeString;
using platform::NativeView;
using platform::PathList;
using platform::PathView;

constexpr std::uint32_t NONE = UINT32_MAX;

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

// Files hashed with one selection of algorithms by one batch, fed as the
// listing finds them or all at once. The relay and the failure log come
// before the batch that writes to them.
struct HashingRound {
  HashingRound(std::vector<HashAlgorithm> chosen, std::size_t typed_size)
      : algorithms(std::move(chosen)),
        batch(PathList(typed_size), algorithms, progress, &failures),
        paths(batch.files()),
        table(batch.table()),
        feed(batch, &progress) {}

  // The digest of `algorithm` for file `file`; empty when not in the selection.
  std::span<const std::byte> digest(std::size_t file, HashAlgorithm algorithm) const {
    std::span<const std::byte> row = table.row(file);
    for (const HashAlgorithm chosen : algorithms) {
      if (chosen == algorithm) return row.first(digest_length(chosen));
      row = row.subspan(digest_length(chosen));
    }
    return {};
  }

  const std::vector<HashAlgorithm> algorithms;
  ProgressRelay progress;
  FailureLog failures;
  HashingBatch batch;  // holds the list and the table
  PathList& paths;
  DigestTable& table;
  HashWhileListing feed;
};

// Hashes what `round` holds and was not handed over yet: a file alone on this
// thread under a byte count, as Quenvale hashes one; several by the batch
// under a file count.
void hash_round(HashingRound& round, const DrawTarget& target, std::string_view text,
                std::string_view done) {
  if (round.paths.size() == 1) {
    const PathView path = round.paths.path(0);
    const auto info = platform::file_info(path);
    round.table.grow_to(1);
    ConsoleProgress bar(info ? info->size : 0, target);
    bar.apply_template(BYTE_COUNT_TEMPLATE);
    bar.set_text(std::string(HASHING_ONE_FILE));
    auto hashed = hash_file_into(path, round.algorithms, &bar, round.table.row(0));
    if (!hashed) {
      round.failures.file_failed(0, std::move(hashed.error()));
      return;  // the bar's line is erased here
    }
    bar.complete(std::string(ONE_FILE_HASHED));
    return;
  }
  if (round.paths.empty()) return;
  round.feed.listing_ended(round.paths);
  ConsoleProgress bar(round.paths.size(), target);
  bar.apply_template(FILE_COUNT_TEMPLATE);
  round.progress.attach(bar);
  bar.set_text(std::string(text));
  (void)round.batch.finish();  // failures are in its log
  bar.complete(std::string(done));
}

// A file some round hashed, and where the listing found it (NONE: reached by
// its path).
struct HashedFile {
  HashingRound* round;
  std::uint32_t index;
  std::uint32_t listed = NONE;

  std::span<const std::byte> digest(HashAlgorithm algorithm) const {
    return round->digest(index, algorithm);
  }
  const std::string* failure() const { return round->failures.failure(index); }
  PathView path() const { return round->paths.path(index); }
};

// One distinct key: the records that name it (a chain through
// `next_record_`) and the files of the tree that have it: for a path, the
// file there; for a bare name, the directory's own file of that name and, in
// `more_files_`, those below it. Files as positions in `files_`.
struct Target {
  std::uint32_t first_record = 0;
  std::uint32_t record_count = 0;
  std::uint32_t file = NONE;
  std::uint32_t more = NONE;
  std::uint32_t path_key = NONE;  // KeyKind::Path: in `path_keys_`
  KeyKind kind = KeyKind::Path;
  bool directly_in = false;
};

// A file of the listing that no record names, for now: new, or the target of
// a move.
struct Unnamed {
  std::uint32_t listed;  // position in the listing
  bool below;            // not directly in the directory
  bool claimed = false;  // reached after all by another spelling of its name
};

// The last name of a list's name, where a move to a file of that name is
// looked for first.
std::string_view last_name(std::string_view name) {
  const auto separator = std::find_if(name.rbegin(), name.rend(), [](char c) {
    return c == '/' || platform::is_separator(static_cast<platform::NativeChar>(c));
  });
  return name.substr(static_cast<std::size_t>(name.rend() - separator));
}

// The files that belong to the check itself: the list, its other form beside
// it, and the program's outputs in the list's folder. Told by identity, so
// that any spelling of their paths meets them.
class OwnFiles {
 public:
  explicit OwnFiles(const platform::Path& list_path) {
    list_ = known(list_path, list_name_);
    platform::Path sibling = list_path;
    sibling.replace_extension(list_path.extension() == platform::Path(".csv") ? ".txt" : ".csv");
    sibling_ = known(sibling, sibling_name_);
    const platform::Path parent = list_path.parent_path();
    if (auto id = platform::identity_of(parent.empty() ? platform::Path(".") : parent)) {
      folder_ = *id;
    }
  }

  bool holds(PathView path) const {
    const NativeView name = platform::final_name(path.native());
    if (list_ && name == list_name_) return same(path, *list_);
    if (sibling_ && name == sibling_name_) return same(path, *sibling_);
    if (!folder_ || !is_own_output_name(platform::native_to_utf8(name))) return false;
    return same(platform::Path(NativeString(path.native())).parent_path(), *folder_);
  }

 private:
  static std::optional<DirectoryId> known(const platform::Path& path, NativeString& name) {
    auto id = platform::identity_of(path);
    if (!id) return std::nullopt;
    auto stored = platform::stored_name(path);
    name = stored ? std::move(*stored) : NativeString(platform::final_name(path.native()));
    return *id;
  }
  static bool same(PathView path, const DirectoryId& id) {
    const auto found = platform::identity_of(path);
    return found && *found == id;
  }

  std::optional<DirectoryId> list_, sibling_, folder_;
  NativeString list_name_, sibling_name_;
};

// The digest of no bytes, per algorithm: an empty file identifies nothing.
class EmptyDigests {
 public:
  bool is_empty(HashAlgorithm algorithm, std::span<const std::byte> digest) {
    auto& known = digests_[static_cast<std::size_t>(algorithm)];
    if (known.empty()) {
      known.resize(digest_length(algorithm));
      DigestState state = DigestState::create(algorithm);
      if (!state.finalize(known)) known.assign(digest_length(algorithm), std::byte{0});
    }
    return std::equal(known.begin(), known.end(), digest.begin(), digest.end());
  }

 private:
  std::array<std::vector<std::byte>, ALGORITHM_COUNT> digests_;
};

// How the listing is under way: the first listing, from the directory; or a
// later walk below it for files of bare names, which skips the directory's
// own files, seen already.
enum class Phase : std::uint8_t { First, NamesBelow };

class Check final : public ListingObserver, public UnlistedSink {
 public:
  Check(ChecksumList& list, std::span<const ListRecord> records, const CheckScope& scope);

  Result<TreeCheck> run();

  void files_listed(const PathList& listed) override;
  void left_out(PathView path, Error error) override;

 private:
  // Setting up.
  NameContext name_context() const;
  void place_records();
  std::vector<HashAlgorithm> algorithms_to_hash() const;
  // Listing and reaching.
  Status list(InputMode mode, Phase phase);
  void take_listed(std::size_t position);
  bool lies_below(PathView path) const;
  std::uint32_t add_file(PathView path, std::uint32_t listed = NONE);
  void reach_unlisted();
  void reach(Target& target);
  bool claim_other_spelling(Target& target, PathView path);
  // Comparing.
  void settle_algorithms();
  void compare();
  void compare_path(const Target& target);
  void compare_name(Target& target);
  void walk_below_for_names();
  // What is left.
  void find_moved();
  void collect_new_files(const std::vector<bool>& moved_to);
  void settle_unlisted();

  AlgorithmSet differing(std::size_t record, const HashedFile& file) const;
  AlgorithmSet algorithms_of_record(std::size_t record) const;
  std::string in_list_form(PathView path) const;
  std::string key_of(const Target& target) const;
  std::vector<std::uint32_t> files_of(const Target& target) const;
  std::vector<std::uint32_t> records_of(const Target& target) const;
  void set_outcome(std::size_t record, Outcome outcome, std::string detail = {});

  ChecksumList& list_;
  std::span<const ListRecord> records_;
  const CheckScope& scope_;
  TreeCheck result_;

  NameContext context_;
  TextList path_keys_;  // the keys of KeyKind::Path, which the maps view
  std::array<std::unordered_map<std::string_view, std::uint32_t>, KEY_KINDS> target_of_key_;
  std::array<bool, KEY_KINDS> kind_used_{};
  std::vector<Target> targets_;
  std::vector<std::uint32_t> record_target_;  // per record; NONE when outside
  std::vector<std::uint32_t> next_record_;    // per record: the next of its target
  std::vector<std::vector<std::uint32_t>> more_files_;
  bool name_repeated_ = false;  // a bare name stands for several records

  std::vector<std::unique_ptr<HashingRound>> rounds_;
  std::vector<HashedFile> files_;

  PathList listed_;
  std::size_t seen_ = 0;
  Phase phase_ = Phase::First;
  bool walked_below_ = false;  // the whole tree has been listed
  std::vector<Unnamed> unnamed_;
  std::unordered_map<std::string, std::uint32_t> unnamed_by_key_;  // made when first needed
  // Bare names whose records the directory's own file did not settle.
  std::unordered_set<std::uint32_t> names_wanted_below_;
  bool found_only_below_ = false;              // a bare name's record was settled below
  std::vector<std::uint32_t> name_leftovers_;  // files of names that no record took
  std::vector<std::pair<platform::NativeString, std::string>> left_out_;
  OwnFiles own_;
};

Check::Check(ChecksumList& list, std::span<const ListRecord> records, const CheckScope& scope)
    : list_(list), records_(records), scope_(scope), own_(scope.list_path) {
  result_.records.resize(records.size());
}

void Check::set_outcome(std::size_t record, Outcome outcome, std::string detail) {
  RecordResult& out = result_.records[record];
  out.outcome = outcome;
  out.detail = NO_DETAIL;
  if (detail.empty()) return;
  out.detail = static_cast<std::uint32_t>(result_.details.size());
  result_.details.push_back(std::move(detail));
}

std::vector<std::uint32_t> Check::files_of(const Target& target) const {
  std::vector<std::uint32_t> files;
  if (target.file != NONE) files.push_back(target.file);
  if (target.more != NONE) {
    const auto& more = more_files_[target.more];
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::vector<std::uint32_t> Check::records_of(const Target& target) const {
  std::vector<std::uint32_t> records;
  for (std::uint32_t r = target.first_record; r != NONE; r = next_record_[r]) records.push_back(r);
  return records;
}

AlgorithmSet Check::algorithms_of_record(std::size_t record) const {
  AlgorithmSet set;
  const ListRecord& r = records_[record];
  for (std::size_t e = r.first_entry; e < r.first_entry + r.entry_count; ++e) {
    const ListEntry& entry = list_.entries[e];
    set |= entry.algorithm ? AlgorithmSet(*entry.algorithm)
                           : AlgorithmSet(algorithms_of_length(entry.digest_length));
  }
  return set;
}

// The algorithms of `record` whose digest differs from the file's; an entry
// whose algorithm no file could settle differs under all its candidates.
AlgorithmSet Check::differing(std::size_t record, const HashedFile& file) const {
  AlgorithmSet out;
  const ListRecord& r = records_[record];
  for (std::size_t e = r.first_entry; e < r.first_entry + r.entry_count; ++e) {
    const ListEntry& entry = list_.entries[e];
    if (!entry.algorithm) {
      out |= AlgorithmSet(algorithms_of_length(entry.digest_length));
      continue;
    }
    const auto have = file.digest(*entry.algorithm);
    const auto want = list_.digest(e);
    if (!std::equal(have.begin(), have.end(), want.begin(), want.end())) {
      out.insert(*entry.algorithm);
    }
  }
  return out;
}

// The file's name as the list's names are written: Quenvale's relative form
// for its lists, the path below the directory for the others.
std::string Check::in_list_form(PathView path) const {
  const bool quenvale = kind_used_[static_cast<std::size_t>(KeyKind::QuenvaleRelative)] ||
                        kind_used_[static_cast<std::size_t>(KeyKind::QuenvaleName)];
  return quenvale ? listed_key(KeyKind::QuenvaleRelative, path, scope_.directory)
                  : shown_below(path, scope_.directory);
}

NameContext Check::name_context() const {
  NameContext context;
  context.quenvale_kind = quenvale_kind_of(list_);
  std::error_code error;
  const platform::Path directory =
      scope_.directory.empty() ? platform::Path(".") : scope_.directory;
  for (const platform::Path& form : {std::filesystem::absolute(directory, error),
                                     std::filesystem::canonical(directory, error)}) {
    if (form.empty()) continue;
    if (auto text = absolute_text(platform::path_text(form))) {
      context.directory_forms.push_back(std::move(*text));
    }
  }
  return context;
}

void Check::place_records() {
  context_ = name_context();
  // The places first, so that the keys kept in `path_keys_` no longer move
  // when the maps take views of them.
  std::vector<EntryPlace> places;
  places.reserve(records_.size());
  for (const ListRecord& record : records_) {
    places.push_back(
        place_of(list_.entries[record.first_entry], list_.names[record.first_entry], context_));
    if (places.back().kind == KeyKind::Path && !places.back().outside) {
      path_keys_.push_back(places.back().path_key);
      places.back().path_key = std::string();
    }
  }
  record_target_.assign(records_.size(), NONE);
  next_record_.assign(records_.size(), NONE);
  std::vector<std::uint32_t> last_record;
  std::uint32_t path_key = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const EntryPlace& place = places[r];
    if (place.outside) {
      set_outcome(r, Outcome::Outside);
      continue;
    }
    const auto kind = static_cast<std::size_t>(place.kind);
    const std::uint32_t key_index = place.kind == KeyKind::Path ? path_key++ : NONE;
    const std::string_view key =
        place.kind == KeyKind::Path ? path_keys_[key_index] : list_.names[records_[r].first_entry];
    kind_used_[kind] = true;
    if (target_of_key_[kind].empty()) target_of_key_[kind].reserve(records_.size());
    const auto [at, added] =
        target_of_key_[kind].try_emplace(key, static_cast<std::uint32_t>(targets_.size()));
    const std::uint32_t t = at->second;
    record_target_[r] = t;
    if (added) {
      targets_.push_back(
          {static_cast<std::uint32_t>(r), 1, NONE, NONE, key_index, place.kind, place.directly_in});
      last_record.push_back(static_cast<std::uint32_t>(r));
    } else {
      next_record_[last_record[t]] = static_cast<std::uint32_t>(r);
      last_record[t] = static_cast<std::uint32_t>(r);
      ++targets_[t].record_count;
      if (place.kind == KeyKind::QuenvaleName) name_repeated_ = true;
    }
  }
}

std::vector<HashAlgorithm> Check::algorithms_to_hash() const {
  AlgorithmSet set;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (record_target_[r] != NONE) set |= algorithms_of_record(r);
  }
  return set.algorithms();
}

std::string Check::key_of(const Target& target) const {
  if (target.kind == KeyKind::Path) return std::string(path_keys_[target.path_key]);
  return std::string(list_.names[records_[target.first_record].first_entry]);
}

// Files directly in the directory have no separator after its path.
bool Check::lies_below(PathView path) const {
  NativeView rest = path.native();
  rest.remove_prefix(std::min(rest.size(), scope_.directory.native().size()));
  while (!rest.empty() && platform::is_separator(rest.front())) rest.remove_prefix(1);
  return std::any_of(rest.begin(), rest.end(), platform::is_separator);
}

std::uint32_t Check::add_file(PathView path, std::uint32_t listed) {
  HashingRound& round = *rounds_.back();
  round.paths.push_back(path.native());
  files_.push_back({&round, static_cast<std::uint32_t>(round.paths.size() - 1), listed});
  return static_cast<std::uint32_t>(files_.size() - 1);
}

// The files of a directory go to the batch together, as Quenvale hands them.
void Check::files_listed(const PathList& listed) {
  for (; seen_ < listed.size(); ++seen_) take_listed(seen_);
  HashingRound& round = *rounds_.back();
  round.feed.files_listed(round.paths);
}

void Check::left_out(PathView path, Error error) {
  left_out_.emplace_back(NativeString(path.native()), std::string(error.messages().back()));
}

void Check::take_listed(std::size_t position) {
  const PathView path = listed_.path(position);
  const bool below = lies_below(path);
  if (phase_ == Phase::NamesBelow && !below) return;  // the first listing had it
  std::uint32_t file = NONE;
  for (std::size_t kind = 0; kind < KEY_KINDS; ++kind) {
    if (!kind_used_[kind]) continue;
    if (phase_ == Phase::NamesBelow && kind != static_cast<std::size_t>(KeyKind::QuenvaleName)) {
      continue;
    }
    const std::string key = listed_key(static_cast<KeyKind>(kind), path, scope_.directory);
    const auto found = target_of_key_[kind].find(key);
    if (found == target_of_key_[kind].end()) continue;
    Target& target = targets_[found->second];
    if (phase_ == Phase::NamesBelow && !names_wanted_below_.contains(found->second)) continue;
    // One read of a file for every target it has.
    if (file == NONE) file = add_file(path, static_cast<std::uint32_t>(position));
    if (target.kind == KeyKind::QuenvaleName && below) {
      if (target.more == NONE) {
        target.more = static_cast<std::uint32_t>(more_files_.size());
        more_files_.emplace_back();
      }
      more_files_[target.more].push_back(file);
    } else {
      target.file = file;
    }
  }
  if (file == NONE && !own_.holds(path)) {
    unnamed_.push_back({static_cast<std::uint32_t>(position), below});
  }
}

Status Check::list(InputMode mode, Phase phase) {
  phase_ = phase;
  auto listed = list_input_files(mode, scope_.directory, listed_, this, this);
  if (!listed) {
    left_out_.emplace_back(scope_.directory.native(), listed.error().render());
  }
  if (mode == InputMode::Recursive) walked_below_ = true;
  return {};
}

// Entries the listing did not find may still be reachable by their names:
// through a way the listing does not take, or as what is no file.
void Check::reach_unlisted() {
  for (Target& target : targets_) {
    if (target.file != NONE || target.more != NONE) continue;
    // A bare name lies wherever the walk may have found it: only the
    // directory's own entry of that name can be reached.
    if (target.kind == KeyKind::QuenvaleName && !target.directly_in) {
      for (const std::uint32_t r : records_of(target)) set_outcome(r, Outcome::Missing);
      continue;
    }
    reach(target);
  }
}

// An entry not listed is missing when the system says nothing is there, and
// unreadable when it cannot say; what is there is hashed by its path.
void Check::reach(Target& target) {
  const auto set_all = [&](Outcome outcome, std::string_view detail) {
    for (const std::uint32_t r : records_of(target)) set_outcome(r, outcome, std::string(detail));
  };
  const std::size_t first = records_[target.first_record].first_entry;
  const auto path =
      path_below(scope_.directory, list_.entries[first], list_.names[first], context_);
  if (!path) {
    set_all(Outcome::Outside, "");
    return;
  }
  const auto info = platform::find_file(*path);
  if (!info) {
    set_all(Outcome::Unreadable, info.error().messages().back());
  } else if (!*info || (*info)->kind == platform::FileKind::Dangling) {
    set_all(Outcome::Missing, "");
  } else if ((*info)->kind == platform::FileKind::Directory) {
    set_all(Outcome::Unreadable, "é um diretório, não um arquivo");
  } else if ((*info)->kind == platform::FileKind::Other) {
    set_all(Outcome::Unreadable,
            "não é um arquivo comum (é um dispositivo, um FIFO ou um soquete)");
  } else if (!claim_other_spelling(target, *path)) {
    target.file = add_file(*path);
  }
}

// Where names are found without regard to case or through short forms, a name
// the listing did not find can reach a file it did, under the name the folder
// stores: that file is the entry's, unless another entry named it exactly,
// and then this one is missing (one file per entry).
bool Check::claim_other_spelling(Target& target, PathView path) {
  const auto stored = platform::stored_spelling(path, scope_.directory.native().size());
  if (!stored || *stored == path.native()) return false;
  const std::string key = listed_key(target.kind, PathView(*stored), scope_.directory);
  const auto& by_key = target_of_key_[static_cast<std::size_t>(target.kind)];
  if (const auto owner = by_key.find(key); owner != by_key.end()) {
    if (&targets_[owner->second] != &target && targets_[owner->second].file != NONE) {
      for (const std::uint32_t r : records_of(target)) set_outcome(r, Outcome::Missing);
      return true;
    }
  }
  if (unnamed_by_key_.empty()) {
    for (std::size_t u = 0; u < unnamed_.size(); ++u) {
      unnamed_by_key_.emplace(
          listed_key(target.kind, listed_.path(unnamed_[u].listed), scope_.directory),
          static_cast<std::uint32_t>(u));
    }
  }
  const auto found = unnamed_by_key_.find(key);
  if (found == unnamed_by_key_.end() || unnamed_[found->second].claimed) return false;
  unnamed_[found->second].claimed = true;
  target.file =
      add_file(listed_.path(unnamed_[found->second].listed), unnamed_[found->second].listed);
  return true;
}

// Entries that do not say their algorithm take, for the whole list, the one
// of their digest's length that the files match; the one most of them match
// when several do, the first in menu order on a tie.
void Check::settle_algorithms() {
  std::array<std::array<std::size_t, ALGORITHM_COUNT>, MAX_DIGEST_LENGTH + 1> matches{};
  std::array<bool, MAX_DIGEST_LENGTH + 1> open{};
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const ListRecord& record = records_[r];
    const bool placed = record_target_[r] != NONE;
    for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
      const ListEntry& entry = list_.entries[e];
      if (entry.algorithm) continue;
      open[entry.digest_length] = true;
      if (!placed) continue;
      const auto want = list_.digest(e);
      for (const std::uint32_t f : files_of(targets_[record_target_[r]])) {
        if (files_[f].failure() != nullptr) continue;
        for (const HashAlgorithm candidate : algorithms_of_length(entry.digest_length)) {
          const auto have = files_[f].digest(candidate);
          if (std::equal(have.begin(), have.end(), want.begin(), want.end())) {
            ++matches[entry.digest_length][static_cast<std::size_t>(candidate)];
          }
        }
      }
    }
  }
  for (std::size_t length = 0; length <= MAX_DIGEST_LENGTH; ++length) {
    if (!open[length]) continue;
    AlgorithmFound found{length, std::nullopt, algorithms_of_length(length)};
    std::size_t best = 0;
    for (const HashAlgorithm candidate : found.candidates) {
      const std::size_t count = matches[length][static_cast<std::size_t>(candidate)];
      if (count > best) {
        best = count;
        found.algorithm = candidate;
      }
    }
    if (found.algorithm) {
      for (ListEntry& entry : list_.entries) {
        if (!entry.algorithm && entry.digest_length == length) entry.algorithm = found.algorithm;
      }
    }
    result_.algorithms_found.push_back(std::move(found));
  }
}

void Check::compare() {
  for (Target& target : targets_) {
    if (target.file == NONE && target.more == NONE) continue;
    if (target.kind == KeyKind::QuenvaleName) {
      compare_name(target);
    } else {
      compare_path(target);
    }
  }
}

// Every record of a path against the file there.
void Check::compare_path(const Target& target) {
  const HashedFile& file = files_[target.file];
  const std::string* failure = file.failure();
  for (std::uint32_t r = target.first_record; r != NONE; r = next_record_[r]) {
    if (failure != nullptr) {
      set_outcome(r, Outcome::Unreadable, *failure);
      continue;
    }
    RecordResult& out = result_.records[r];
    out.differing = differing(r, file);
    out.outcome = out.differing.empty() ? Outcome::Ok : Outcome::Different;
  }
}

// A bare name, which a list of a directory's files and a list of a whole
// tree's both write. A name that stands for one record is first held against
// the directory's own file of that name; the files of that name below count
// when that does not match or there is none. A name of several records stands
// for files anywhere in the tree. Each record is given the first file not yet
// given whose content it holds; records left over are told apart from the
// files left over in turn (different, naming where the file lies), or missing
// when no file is left; files left over after that belong to no record.
void Check::compare_name(Target& target) {
  const std::uint32_t t = static_cast<std::uint32_t>(&target - targets_.data());
  const std::vector<std::uint32_t> records = records_of(target);
  std::vector<std::uint32_t> files = files_of(target);
  const bool alone = records.size() == 1;
  if (alone && target.file != NONE) {
    const HashedFile& own = files_[target.file];
    const AlgorithmSet differ =
        own.failure() == nullptr ? differing(records.front(), own) : AlgorithmSet();
    if (own.failure() != nullptr || differ.empty()) {
      if (own.failure() != nullptr) {
        set_outcome(records.front(), Outcome::Unreadable, *own.failure());
      } else {
        set_outcome(records.front(), Outcome::Ok);
      }
      name_leftovers_.insert(name_leftovers_.end(), files.begin() + 1, files.end());
      return;
    }
    if (!walked_below_) {
      // The directory's file differs: its copies below may not.
      names_wanted_below_.insert(t);
      set_outcome(records.front(), Outcome::Different);
      result_.records[records.front()].differing = differ;
      return;
    }
  }
  if (files.size() > 1) result_.shared_names.push_back({records.front(), files.size()});
  std::vector<bool> taken(files.size(), false);
  std::vector<std::uint32_t> left;
  for (const std::uint32_t r : records) {
    bool found = false;
    for (std::size_t f = 0; f < files.size() && !found; ++f) {
      if (taken[f] || files_[files[f]].failure() != nullptr) continue;
      if (differing(r, files_[files[f]]).empty()) {
        taken[f] = found = true;
        set_outcome(r, Outcome::Ok);
        if (files[f] != target.file) found_only_below_ = true;
      }
    }
    if (!found) left.push_back(r);
  }
  std::vector<std::uint32_t> untaken;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!taken[f]) untaken.push_back(files[f]);
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::uint32_t r = left[i];
    if (i >= untaken.size()) {
      set_outcome(r, Outcome::Missing);
      continue;
    }
    const HashedFile& file = files_[untaken[i]];
    if (untaken[i] != target.file) found_only_below_ = true;
    if (file.failure() != nullptr) {
      set_outcome(r, Outcome::Unreadable, *file.failure());
      continue;
    }
    const bool own = untaken[i] == target.file && alone;
    set_outcome(r, Outcome::Different, own ? std::string() : in_list_form(file.path()));
    result_.records[r].differing = differing(r, file);
  }
  for (std::size_t i = left.size(); i < untaken.size(); ++i) name_leftovers_.push_back(untaken[i]);
}

// Names whose directory file differed, in a listing that went no deeper:
// their files below are listed and hashed now, and the names compared again.
void Check::walk_below_for_names() {
  if (names_wanted_below_.empty() || !scope_.find_new_files) return;
  rounds_.push_back(
      std::make_unique<HashingRound>(algorithms_to_hash(), scope_.directory.native().size()));
  (void)list(InputMode::Recursive, Phase::NamesBelow);
  hash_round(*rounds_.back(), scope_.bar_target, "Procurando o nome nas pastas...",
             "Busca concluída.");
  for (const std::uint32_t t : names_wanted_below_) {
    if (targets_[t].more != NONE) compare_name(targets_[t]);
  }
}

// A missing record whose content a new file holds has moved there: each new
// file is the target of one move at most, one with the record's own name
// first. New files are hashed only while a record that can move is missing
// (an empty file identifies nothing, so an empty record never moves), a few
// at a time, those of a missing record's name first and the smallest next,
// so that the search stops as soon as nothing is left to find.
void Check::find_moved() {
  std::vector<bool> moved_to(unnamed_.size(), false);
  const auto finish = [&] { collect_new_files(moved_to); };
  EmptyDigests empty;
  std::vector<std::uint32_t> missing;
  AlgorithmSet set;
  std::unordered_set<std::string_view> missing_names;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (result_.records[r].outcome != Outcome::Missing || scope_.ignore_missing) continue;
    const ListRecord& record = records_[r];
    const ListEntry& first = list_.entries[record.first_entry];
    if (!first.algorithm || empty.is_empty(*first.algorithm, list_.digest(record.first_entry))) {
      continue;
    }
    bool settled = true;
    for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
      settled = settled && list_.entries[e].algorithm.has_value();
    }
    if (!settled) continue;
    missing.push_back(static_cast<std::uint32_t>(r));
    set |= algorithms_of_record(r);
    missing_names.insert(last_name(list_.names[record.first_entry]));
  }
  if (missing.empty() || unnamed_.empty()) return finish();

  // The order of the search: a missing record's name first, then by size.
  const auto name_of = [&](std::size_t u) {
    return platform::native_to_utf8(
        platform::final_name(listed_.path(unnamed_[u].listed).native()));
  };
  struct Candidate {
    std::uint32_t unnamed;
    bool same_name;
    std::uint64_t size;
  };
  std::vector<Candidate> order;
  for (std::size_t u = 0; u < unnamed_.size(); ++u) {
    if (unnamed_[u].claimed) continue;
    const auto info = platform::file_info(listed_.path(unnamed_[u].listed));
    // An empty file holds no record that can move.
    if (info && info->size == 0) continue;
    order.push_back({static_cast<std::uint32_t>(u), missing_names.contains(name_of(u)),
                     info ? info->size : UINT64_MAX});
  }
  std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    if (a.same_name != b.same_name) return a.same_name;
    return a.size < b.size;
  });

  const std::vector<HashAlgorithm> algorithms = set.algorithms();
  // The hashed candidates by each of their digests: algorithm, then digest
  // bytes; and again with the name, for a record's own name first.
  struct Bucket {
    std::vector<std::uint32_t> candidates;  // positions in `hashed`
    std::size_t next = 0;                   // all before it are taken
  };
  std::unordered_map<std::string, Bucket> by_digest;
  std::unordered_map<std::string, Bucket> by_digest_and_name;
  std::vector<HashedFile> hashed;
  std::vector<std::uint32_t> hashed_unnamed;
  const auto digest_key = [](HashAlgorithm algorithm, std::span<const std::byte> digest) {
    std::string key(1, static_cast<char>(algorithm));
    key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return key;
  };
  // Taken candidates stay taken: those before `next` are never looked at again.
  const auto take = [&](Bucket& bucket, std::size_t record) -> bool {
    for (std::size_t i = bucket.next; i < bucket.candidates.size(); ++i) {
      const std::uint32_t h = bucket.candidates[i];
      if (moved_to[hashed_unnamed[h]]) {
        if (i == bucket.next) ++bucket.next;
        continue;
      }
      if (!differing(record, hashed[h]).empty()) continue;
      moved_to[hashed_unnamed[h]] = true;
      set_outcome(record, Outcome::Moved, in_list_form(hashed[h].path()));
      return true;
    }
    return false;
  };

  std::size_t from = 0;
  std::uint64_t wave_bytes = std::uint64_t{64} << 20;
  std::size_t wave_files = 256;
  while (!missing.empty() && from < order.size()) {
    // The next wave: every candidate of a missing name at once, then the
    // smallest files, doubling each time.
    std::size_t to = from;
    std::uint64_t bytes = 0;
    if (order[from].same_name) {
      while (to < order.size() && order[to].same_name) ++to;
    } else {
      while (to < order.size() && (to - from < wave_files && bytes < wave_bytes)) {
        bytes += std::min<std::uint64_t>(order[to].size, wave_bytes);
        ++to;
      }
      wave_bytes *= 2;
      wave_files *= 2;
    }
    rounds_.push_back(std::make_unique<HashingRound>(algorithms, listed_.typed_size()));
    HashingRound& round = *rounds_.back();
    for (std::size_t c = from; c < to; ++c)
      round.paths.push_back(listed_[unnamed_[order[c].unnamed].listed]);
    hash_round(round, scope_.bar_target, "Procurando arquivos movidos...", "Busca concluída.");
    for (std::size_t c = from; c < to; ++c) {
      const HashedFile file{&round, static_cast<std::uint32_t>(c - from)};
      if (file.failure() != nullptr) continue;
      const auto h = static_cast<std::uint32_t>(hashed.size());
      hashed.push_back(file);
      hashed_unnamed.push_back(order[c].unnamed);
      for (const HashAlgorithm algorithm : algorithms) {
        std::string key = digest_key(algorithm, file.digest(algorithm));
        if (order[c].same_name) {
          by_digest_and_name[key + '/' + name_of(order[c].unnamed)].candidates.push_back(h);
        }
        by_digest[std::move(key)].candidates.push_back(h);
      }
    }
    from = to;
    std::erase_if(missing, [&](std::uint32_t r) {
      const std::size_t first = records_[r].first_entry;
      const std::string key = digest_key(*list_.entries[first].algorithm, list_.digest(first));
      const auto same =
          by_digest_and_name.find(key + '/' + std::string(last_name(list_.names[first])));
      if (same != by_digest_and_name.end() && take(same->second, r)) return true;
      const auto any = by_digest.find(key);
      return any != by_digest.end() && take(any->second, r);
    });
  }
  finish();
}

// Files in the list's scope that it does not name, in listing order: those
// below the directory too when the list is a tree's (for bare names, when one
// stands for several records or one was found only below).
void Check::collect_new_files(const std::vector<bool>& moved_to) {
  const bool path_below = std::any_of(targets_.begin(), targets_.end(), [](const Target& t) {
    return t.kind != KeyKind::QuenvaleName && !t.directly_in;
  });
  const bool tree = walked_below_ && (path_below || name_repeated_ || found_only_below_);
  std::vector<std::uint32_t> positions;
  for (std::size_t u = 0; u < unnamed_.size(); ++u) {
    if (unnamed_[u].claimed || moved_to[u] || (unnamed_[u].below && !tree)) continue;
    positions.push_back(unnamed_[u].listed);
  }
  for (const std::uint32_t f : name_leftovers_) {
    const HashedFile& file = files_[f];
    if (file.listed != NONE && (tree || !lies_below(file.path()))) positions.push_back(file.listed);
  }
  std::sort(positions.begin(), positions.end());
  for (const std::uint32_t position : positions) {
    result_.new_files.push_back(shown_below(listed_.path(position), scope_.directory));
  }
}

// What could not be listed, and whether the list names something in it: an
// entry below it that is not OK, or, for a list of bare names, any record
// still missing.
void Check::settle_unlisted() {
  if (left_out_.empty()) return;
  std::unordered_set<std::string> parts;
  for (const auto& [path, reason] : left_out_) {
    parts.insert(shown_below(PathView(path), scope_.directory));
  }
  std::unordered_set<std::string> holding;
  bool name_missing = false;
  for (const Target& target : targets_) {
    const std::vector<std::uint32_t> records = records_of(target);
    if (target.kind == KeyKind::QuenvaleName) {
      name_missing = name_missing || std::any_of(records.begin(), records.end(), [&](auto r) {
                       return result_.records[r].outcome == Outcome::Missing;
                     });
      continue;
    }
    std::string key = key_of(target);
    if (target.kind == KeyKind::QuenvaleRelative && key.starts_with('/')) key.erase(0, 1);
    for (std::size_t slash = key.size(); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      const std::string part = key.substr(0, slash);
      if (parts.contains(part)) holding.insert(part);
      if (slash == 0) break;
    }
  }
  for (const auto& [path, reason] : left_out_) {
    std::string shown = shown_below(PathView(path), scope_.directory);
    const bool holds = shown.empty() || name_missing || holding.contains(shown);
    result_.unlisted.push_back(
        {shown.empty() ? platform::path_text(PathView(path)) : std::move(shown), reason, holds});
  }
}

Result<TreeCheck> Check::run() {
  if (scope_.find_new_files) {
    if (auto listing = platform::DirectoryListing::open(scope_.directory); !listing) {
      return fail(std::move(listing.error())
                      .context(fmt::format("Não foi possível ler o diretório: {}",
                                           platform::path_text(scope_.directory))));
    }
  }
  place_records();
  rounds_.push_back(
      std::make_unique<HashingRound>(algorithms_to_hash(), scope_.directory.native().size()));
  listed_.set_typed_size(scope_.directory.native().size());
  if (scope_.find_new_files) {
    // A list of one directory's files keeps to that directory; names of a
    // tree, or bare names not all found in the directory, go down the tree.
    const bool all_direct = std::all_of(targets_.begin(), targets_.end(),
                                        [](const Target& t) { return t.directly_in; });
    const bool tree = !all_direct || name_repeated_;
    (void)list(tree ? InputMode::Recursive : InputMode::Directory, Phase::First);
    const bool name_absent = std::any_of(targets_.begin(), targets_.end(), [](const Target& t) {
      return t.kind == KeyKind::QuenvaleName && t.file == NONE;
    });
    if (!tree && name_absent) {
      for (std::size_t t = 0; t < targets_.size(); ++t) {
        if (targets_[t].kind == KeyKind::QuenvaleName) {
          names_wanted_below_.insert(static_cast<std::uint32_t>(t));
        }
      }
      (void)list(InputMode::Recursive, Phase::NamesBelow);
      names_wanted_below_.clear();
    }
  }
  reach_unlisted();
  hash_round(*rounds_.front(), scope_.bar_target, HASHING_FILES, "Hashes calculados.");
  settle_algorithms();
  compare();
  walk_below_for_names();
  if (scope_.find_new_files) {
    find_moved();
  }
  settle_unlisted();
  return std::move(result_);
}

}  // namespace

Result<TreeCheck> check_tree(ChecksumList& list, std::span<const ListRecord> records,
                             const CheckScope& scope) {
  Check check(list, records, scope);
  return check.run();
}

}  // namespace quenvale::verify
