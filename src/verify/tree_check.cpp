#include "verify/tree_check.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "dialogue/bar_texts.hpp"
#include "hashing/batch.hpp"
#include "input/enumeration.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "verify/entry_matching.hpp"
#include "verify/hashing_rounds.hpp"
#include "verify/list_file.hpp"
#include "verify/move_search.hpp"
#include "verify/own_files.hpp"
#include "verify/record_comparison.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeString;
using platform::NativeView;
using platform::PathList;
using platform::PathView;

// The checked directory's absolute forms, against which absolute names are
// held: as made absolute, and with its links resolved.
NameContext name_context(const ChecksumList& list, const CheckScope& scope) {
  NameContext context;
  context.quenvale_kind = quenvale_kind_of(list);
  context.names_where_they_point = scope.names_where_they_point;
  const platform::Path& directory = scope.directory;
  std::error_code error;
  const platform::Path typed = directory.empty() ? platform::Path(".") : directory;
  for (const platform::Path& form :
       {std::filesystem::absolute(typed, error), std::filesystem::canonical(typed, error)}) {
    if (form.empty()) continue;
    if (auto text = absolute_text(platform::path_text(form))) {
      context.directory_forms.push_back(std::move(*text));
    }
  }
  return context;
}

// A file of the listing that no record names, for now: new, or the target of
// a move.
struct Unnamed {
  std::uint32_t listed;  // position in the listing
  bool below;            // not directly in the directory
  bool claimed = false;  // reached after all by another spelling of its name
};

// How the listing is under way: the first listing, from the directory; or a
// later walk below it for files of bare names, which skips the directory's
// own files, seen already.
enum class Phase : std::uint8_t { First, NamesBelow };

// One check: lists the directory, gives each listed file to the records
// whose key it has and to the first round of hashing, reaches what the
// listing did not find by its path, compares, looks below the directory for
// bare names the directory's own files did not settle, searches the new
// files for moves, and says which parts of the tree could not be listed.
class Check final : public ListingObserver, public UnlistedSink {
 public:
  Check(ChecksumList& list, std::span<const ListRecord> records, const CheckScope& scope);

  Result<TreeCheck> run();

  void files_listed(const PathList& listed) override;
  void left_out(PathView path, Error error) override;

 private:
  std::vector<HashAlgorithm> algorithms_to_hash() const;
  HashingRound& start_round(BarStatus::Texts texts);
  void list(InputMode mode, Phase phase);
  void list_for_names();
  void take_listed(std::size_t position);
  bool lies_below(PathView path) const;
  void reach_unlisted();
  void reach_all_by_path();
  void settle_unreached();
  bool claim_other_spelling(Target& target, PathView path);
  void compare();
  void walk_below_for_names();
  void search_moves();
  void collect_new_files(std::span<const std::uint32_t> candidates, const std::vector<bool>& moved);
  void settle_unlisted();

  ChecksumList& list_;
  std::span<const ListRecord> records_;
  const CheckScope& scope_;
  TreeCheck result_;
  OwnFiles own_;

  // Each of these refers to those before it.
  PathList listed_;
  EntryMatching matching_;
  HashingRounds rounds_;
  RecordComparison comparison_;

  std::size_t seen_ = 0;
  Phase phase_ = Phase::First;
  bool walked_below_ = false;  // the whole tree has been listed
  std::vector<Unnamed> unnamed_;
  std::unordered_map<std::string, std::uint32_t> unnamed_by_key_;  // made when first needed
  // Bare names whose records the directory's own file did not settle.
  std::unordered_set<std::uint32_t> names_wanted_below_;
  std::vector<std::pair<NativeString, std::string>> left_out_;
};

Check::Check(ChecksumList& list, std::span<const ListRecord> records, const CheckScope& scope)
    : list_(list),
      records_(records),
      scope_(scope),
      own_(scope.list_path),
      matching_(list, records, name_context(list, scope), scope.directory),
      comparison_(list, records, matching_, rounds_, result_) {
  result_.records.resize(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (matching_.target_of(r) == NO_POSITION) set_outcome(result_, r, Outcome::Outside);
  }
}

std::vector<HashAlgorithm> Check::algorithms_to_hash() const {
  AlgorithmSet set;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (matching_.target_of(r) != NO_POSITION) set |= algorithms_of(list_, records_[r]);
  }
  return set.algorithms();
}

HashingRound& Check::start_round(BarStatus::Texts texts) {
  return rounds_.start(algorithms_to_hash(), scope_.directory.native().size(), scope_.bar_target,
                       std::move(texts));
}

// Files directly in the directory have no separator after its path.
bool Check::lies_below(PathView path) const {
  NativeView rest = path.native();
  rest.remove_prefix(std::min(rest.size(), scope_.directory.native().size()));
  while (!rest.empty() && platform::is_separator(rest.front())) rest.remove_prefix(1);
  return std::any_of(rest.begin(), rest.end(), platform::is_separator);
}

// The files of a directory go to the hashing together, as Quenvale hands
// them.
void Check::files_listed(const PathList& listed) {
  for (; seen_ < listed.size(); ++seen_) take_listed(seen_);
  HashingRound& round = rounds_.current();
  round.hashing.files_listed(round.paths);
}

void Check::left_out(PathView path, Error error) {
  left_out_.emplace_back(NativeString(path.native()), std::string(error.messages().back()));
}

void Check::take_listed(std::size_t position) {
  const PathView path = listed_.path(position);
  const bool below = lies_below(path);
  if (phase_ == Phase::NamesBelow && !below) return;  // the first listing had it
  std::uint32_t file = NO_POSITION;
  for (const std::uint32_t t : matching_.targets_of(path, phase_ == Phase::NamesBelow)) {
    if (phase_ == Phase::NamesBelow && !names_wanted_below_.contains(t)) continue;
    // One read of a file for every target it has.
    if (file == NO_POSITION) file = rounds_.add(path, static_cast<std::uint32_t>(position));
    matching_.give(matching_.targets()[t], file, below);
  }
  if (file == NO_POSITION && !own_.holds(path)) {
    unnamed_.push_back({static_cast<std::uint32_t>(position), below});
  }
}

void Check::list(InputMode mode, Phase phase) {
  phase_ = phase;
  auto listed = list_input_files(mode, scope_.directory, listed_, this, this);
  if (!listed) left_out_.emplace_back(scope_.directory.native(), listed.error().render());
  if (mode == InputMode::Recursive) walked_below_ = true;
}

// A list of one directory's files keeps to that directory; a tree's names,
// or bare names not all found in the directory, go down the tree.
void Check::list_for_names() {
  const bool tree = !matching_.all_directly_in() || matching_.name_repeated();
  list(tree ? InputMode::Recursive : InputMode::Directory, Phase::First);
  const auto& targets = matching_.targets();
  const bool name_absent = std::any_of(targets.begin(), targets.end(), [](const Target& t) {
    return t.kind == KeyKind::QuenvaleName && t.file == NO_POSITION;
  });
  if (tree || !name_absent) return;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (targets[t].kind == KeyKind::QuenvaleName) {
      names_wanted_below_.insert(static_cast<std::uint32_t>(t));
    }
  }
  list(InputMode::Recursive, Phase::NamesBelow);
  names_wanted_below_.clear();
}

// What is at an entry's path when it is no file to hash: nothing (missing), or
// why it cannot be read. No value for a file.
using NoFile = std::optional<std::pair<Outcome, std::string>>;

NoFile no_file_at(PathView path) {
  const auto info = platform::find_file(path);
  if (!info) return std::pair(Outcome::Unreadable, std::string(info.error().messages().back()));
  if (!*info || (*info)->kind == platform::FileKind::Dangling) {
    return std::pair(Outcome::Missing, std::string());
  }
  if ((*info)->kind == platform::FileKind::Directory) {
    return std::pair(Outcome::Unreadable, std::string(IS_A_DIRECTORY));
  }
  if ((*info)->kind == platform::FileKind::Other) {
    return std::pair(Outcome::Unreadable, std::string(IS_NO_REGULAR_FILE));
  }
  return std::nullopt;
}

// `no_file_at` of each path, asked of the system on several threads at once:
// in a tree whose files were all renamed, every entry is looked for by its
// path, and one thread asking after another would take most of the check.
std::vector<NoFile> no_file_at_each(const std::vector<NativeString>& paths) {
  std::vector<NoFile> found(paths.size());
  const auto probe = [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) found[i] = no_file_at(PathView(paths[i]));
  };
  constexpr std::size_t PATHS_A_THREAD = 1024;
  const std::size_t threads =
      std::min(BatchThreads::for_this_machine().workers + 1, paths.size() / PATHS_A_THREAD);
  std::vector<std::thread> started;
  const std::size_t share = threads > 1 ? (paths.size() + threads - 1) / threads : paths.size();
  std::size_t first = share;  // this thread takes the first share
  for (std::size_t t = 1; t < threads && first < paths.size(); ++t, first += share) {
    auto thread = platform::start_system_thread(
        [&probe, first, end = std::min(first + share, paths.size())] { probe(first, end); });
    if (!thread) break;
    started.push_back(std::move(*thread));
  }
  // What no thread took, this one does.
  probe(0, std::min(share, paths.size()));
  if (first < paths.size()) probe(first, paths.size());
  for (std::thread& thread : started) thread.join();
  return found;
}

// Entries the listing did not find may still be reachable by their names:
// through a way the listing does not take, or as what is no file. An entry not
// listed is missing when the system says nothing is there, and unreadable when
// it cannot say; what is there is hashed by its path.
void Check::reach_unlisted() {
  std::vector<std::uint32_t> unreached;
  std::vector<NativeString> paths;
  for (std::size_t t = 0; t < matching_.targets().size(); ++t) {
    const Target& target = matching_.targets()[t];
    if (target.has_files()) continue;
    // A bare name lies wherever the walk may have found it: only the
    // directory's own entry of that name can be reached.
    const bool reachable = target.kind != KeyKind::QuenvaleName || target.directly_in;
    NativeString path;
    if (!reachable || !matching_.path_into(target, path)) {
      for (const std::uint32_t r : matching_.records_of(target)) {
        set_outcome(result_, r, reachable ? Outcome::Outside : Outcome::Missing);
      }
      continue;
    }
    unreached.push_back(static_cast<std::uint32_t>(t));
    paths.push_back(std::move(path));
  }
  const std::vector<NoFile> found = no_file_at_each(paths);
  for (std::size_t i = 0; i < unreached.size(); ++i) {
    Target& target = matching_.targets()[unreached[i]];
    if (found[i]) {
      for (const std::uint32_t r : matching_.records_of(target)) {
        set_outcome(result_, r, found[i]->first, found[i]->second);
      }
    } else if (!claim_other_spelling(target, PathView(paths[i]))) {
      target.file = rounds_.add(PathView(paths[i]));
    }
  }
}

// With nothing listed, every entry is reached by its path and hashed at once,
// a group at a time as its paths are made: only a file that cannot be hashed
// is looked at again, to tell a missing one from one that cannot be read.
void Check::reach_all_by_path() {
  HashingRound& round = rounds_.current();
  rounds_.reserve(matching_.targets().size());
  std::size_t given = 0;
  NativeString path;
  for (Target& target : matching_.targets()) {
    if (!matching_.path_into(target, path)) {
      for (const std::uint32_t r : matching_.records_of(target)) {
        set_outcome(result_, r, Outcome::Outside);
      }
      continue;
    }
    target.file = rounds_.add(PathView(path));
    if (++given % ListingHash::HAND_OVER_GROUP == 0) round.hashing.files_listed(round.paths);
  }
}

// The entries reached by their paths whose files could not be hashed: what
// the system says is there now tells a missing one from one it cannot read.
void Check::settle_unreached() {
  for (Target& target : matching_.targets()) {
    if (target.file == NO_POSITION) continue;
    const HashedFile& file = rounds_[target.file];
    if (file.failure() == nullptr) continue;
    const auto none = no_file_at(file.path());
    if (!none) continue;  // a file, which the hashing's own error describes
    for (const std::uint32_t r : matching_.records_of(target)) {
      set_outcome(result_, r, none->first, none->second);
    }
    target.file = NO_POSITION;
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
  if (const auto owner = matching_.find(target.kind, key)) {
    const Target& other = matching_.targets()[*owner];
    if (&other != &target && other.file != NO_POSITION) {
      for (const std::uint32_t r : matching_.records_of(target)) {
        set_outcome(result_, r, Outcome::Missing);
      }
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
  Unnamed& unnamed = unnamed_[found->second];
  unnamed.claimed = true;
  target.file = rounds_.add(listed_.path(unnamed.listed), unnamed.listed);
  return true;
}

void Check::compare() {
  for (std::size_t t = 0; t < matching_.targets().size(); ++t) {
    const Target& target = matching_.targets()[t];
    if (!target.has_files()) continue;
    if (target.kind != KeyKind::QuenvaleName) {
      comparison_.compare_path(target);
    } else if (!comparison_.compare_name(target, walked_below_)) {
      names_wanted_below_.insert(static_cast<std::uint32_t>(t));
    }
  }
}

// Names whose directory file differed, in a listing that went no deeper:
// their files below are listed and hashed now, and the names compared again.
void Check::walk_below_for_names() {
  if (names_wanted_below_.empty() || !scope_.find_new_files) return;
  HashingRound& round = start_round({"Procurando o nome nas pastas...", "Busca concluída."});
  list(InputMode::Recursive, Phase::NamesBelow);
  round.finish();
  for (const std::uint32_t t : names_wanted_below_) {
    const Target& target = matching_.targets()[t];
    if (target.more != NO_POSITION) (void)comparison_.compare_name(target, true);
  }
}

void Check::search_moves() {
  std::vector<std::uint32_t> candidates;
  for (const Unnamed& unnamed : unnamed_) {
    if (!unnamed.claimed) candidates.push_back(unnamed.listed);
  }
  std::vector<bool> moved(candidates.size(), false);
  if (!scope_.ignore_missing) {
    moved = find_moves(list_, records_, matching_, listed_, candidates, scope_.bar_target, rounds_,
                       result_);
  }
  collect_new_files(candidates, moved);
}

// Files in the list's scope that it does not name, in listing order: those
// below the directory too when the list is a tree's (for bare names, when one
// stands for several records or one was found only below).
void Check::collect_new_files(std::span<const std::uint32_t> candidates,
                              const std::vector<bool>& moved) {
  const bool tree = walked_below_ && (matching_.path_below_directory() ||
                                      matching_.name_repeated() || comparison_.found_only_below());
  std::vector<std::uint32_t> positions;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (moved[c] || (lies_below(listed_.path(candidates[c])) && !tree)) continue;
    positions.push_back(candidates[c]);
  }
  for (const std::uint32_t f : comparison_.name_leftovers()) {
    const HashedFile& file = rounds_[f];
    if (file.listed != HashedFile::NOT_LISTED && (tree || !lies_below(file.path()))) {
      positions.push_back(file.listed);
    }
  }
  std::sort(positions.begin(), positions.end());
  for (const std::uint32_t position : positions) {
    result_.new_files.push_back(shown_below(listed_.path(position), scope_.directory));
  }
}

// What could not be listed, and whether the list names something in it: an
// entry below it, or, for a list of bare names, any record still missing.
void Check::settle_unlisted() {
  if (left_out_.empty()) return;
  std::unordered_set<std::string> parts;
  for (const auto& [path, reason] : left_out_) {
    parts.insert(shown_below(PathView(path), scope_.directory));
  }
  std::unordered_set<std::string> holding;
  bool name_missing = false;
  for (const Target& target : matching_.targets()) {
    if (target.kind == KeyKind::QuenvaleName) {
      const std::vector<std::uint32_t> records = matching_.records_of(target);
      name_missing = name_missing || std::any_of(records.begin(), records.end(), [&](auto r) {
                       return result_.records[r].outcome == Outcome::Missing;
                     });
      continue;
    }
    std::string_view key = matching_.key(target);
    if (target.kind == KeyKind::QuenvaleRelative && key.starts_with('/')) key.remove_prefix(1);
    // The entry itself, and each folder on its way.
    for (std::size_t end = key.size(); end > 0 && end != std::string_view::npos;
         end = key.rfind('/', end - 1)) {
      const std::string part(key.substr(0, end));
      if (parts.contains(part)) holding.insert(part);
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
  HashingRound& first = start_round({std::string(HASHING_FILES), "Hashes calculados."});
  listed_.set_typed_size(scope_.directory.native().size());
  if (scope_.find_new_files) {
    list_for_names();
    reach_unlisted();
  } else {
    reach_all_by_path();
  }
  first.finish();
  if (!scope_.find_new_files) settle_unreached();
  comparison_.settle_algorithms();
  compare();
  walk_below_for_names();
  if (scope_.find_new_files) search_moves();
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
