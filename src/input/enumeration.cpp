#include "input/enumeration.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quenvale {

namespace {

using platform::DirectoryId;
using platform::DirectoryListing;
using platform::FileKind;
using platform::PathView;

// Two reads in a row that fail mean the listing cannot advance; going on
// would read the same failing position for ever.
constexpr int MAX_READ_FAILURES_IN_A_ROW = 2;

// How a listing treats an entry that cannot be read: the one-level mode skips
// it, the walk stops with the system's error.
enum class UnreadableEntry : bool { Skip, Fail };

struct Entries {
  PathList files;
  PathList subdirectories;
};

// Lists of entries of `directory`: the part it was typed with stays the typed
// part of every path below it.
Entries entries_of(PathView directory) {
  return {PathList(directory.typed_size()), PathList(directory.typed_size())};
}

// The entries of an open listing, read to the end, as full paths of
// `directory`. The type the entry itself reports is taken as it is; only links
// and unknown types are looked at through the listing. `context` gives the
// message over an entry that exists but cannot be examined.
Result<Entries> read_entries(DirectoryListing& listing, PathView directory,
                             UnreadableEntry unreadable, bool keep_subdirectories,
                             const std::function<std::string()>& context) {
  Entries entries = entries_of(directory);
  for (int failures = 0;;) {
    auto entry = listing.next();
    if (!entry) {
      if (unreadable == UnreadableEntry::Fail) return fail(std::move(entry.error()));
      if (++failures == MAX_READ_FAILURES_IN_A_ROW) break;
      continue;
    }
    failures = 0;
    if (!*entry) break;
    auto kind = listing.kind_of(**entry);
    if (!kind) return fail(std::move(kind.error()).context(context()));
    PathList* target = *kind == FileKind::File ? &entries.files
                       : *kind == FileKind::Directory && keep_subdirectories
                           ? &entries.subdirectories
                           : nullptr;
    if (target == nullptr) continue;
    platform::append_entry_path(target->begin_entry(), directory.native(), (*entry)->name);
    target->end_entry();
  }
  return entries;
}

// Appends the sort key of `path` to `keys`. A path of ASCII characters only
// is lower-cased directly, which gives ICU's result for it.
void append_sort_key(std::string& keys, PathView path) {
  const platform::NativeView native = path.native();
  const bool ascii = std::all_of(native.begin(), native.end(),
                                 [](platform::NativeChar c) {
                                   return static_cast<std::make_unsigned_t<platform::NativeChar>>(c) < 0x80;
                                 });
  if (!ascii) {
    keys += to_lower(path_text(path));
    return;
  }
  const std::size_t start = keys.size();
  keys.resize(start + native.size());
  std::transform(native.begin(), native.end(), keys.begin() + static_cast<std::ptrdiff_t>(start),
                 [](platform::NativeChar c) {
                   const char byte = static_cast<char>(c);
                   return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
                 });
}

// `list` in sorted order, appended to `out`. One key per element, all in one
// buffer; ties keep their order.
void append_sorted(const PathList& list, PathList& out) {
  struct Keyed {
    std::size_t start, length, position;
  };
  std::string keys;
  std::vector<Keyed> keyed;
  keyed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t start = keys.size();
    append_sort_key(keys, list.path(i));
    keyed.push_back({start, keys.size() - start, i});
  }
  const auto key = [&keys](const Keyed& k) { return std::string_view(keys).substr(k.start, k.length); };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    const int order = key(a).compare(key(b));
    return order != 0 ? order < 0 : a.position < b.position;
  });
  for (const Keyed& k : keyed) out.push_back(list[k.position]);
}

// One directory on the way down from the input directory: its listing, ended
// but kept so that the directory keeps its identity while the walk is below
// it, that identity, and its sorted subdirectories, `next` being the first
// still to walk.
struct Level {
  DirectoryListing listing;
  DirectoryId id;
  PathList subdirectories;
  std::size_t next = 0;
};

// The input directory must be listed; below it, the system's own closed
// directories give no listing.
Result<std::optional<DirectoryListing>> open_level(PathView directory, bool below_input) {
  if (below_input) return DirectoryListing::open_subdirectory(directory);
  auto listing = DirectoryListing::open(directory);
  if (!listing) return fail(std::move(listing.error()));
  return std::optional<DirectoryListing>(std::move(*listing));
}

bool on_chain(const std::vector<Level>& chain, const DirectoryId& id) {
  return std::any_of(chain.begin(), chain.end(), [&](const Level& level) { return level.id == id; });
}

// Lists `directory` to its end and ends that listing before returning, so the
// walk never has more than one listing under way, and appends its sorted
// files to `list`. No level when the directory is already on `chain` (a link
// back to an ancestor, which would make the walk endless) or, below the input
// directory, is one of the system's own that it keeps closed.
Result<std::optional<Level>> read_level(PathView directory, const std::vector<Level>& chain,
                                        PathList& list) {
  const auto context = [directory] {
    return fmt::format("Falha ao ler diretório: {}", path_text(directory));
  };
  auto opened = open_level(directory, !chain.empty());
  if (!opened) return fail(std::move(opened.error()).context(context()));
  if (!*opened) return std::optional<Level>();
  DirectoryListing& listing = **opened;
  auto id = listing.identity();
  if (!id) return fail(std::move(id.error()).context(context()));
  if (on_chain(chain, *id)) return std::optional<Level>();

  auto entries = read_entries(listing, directory, UnreadableEntry::Fail, true, context);
  if (!entries) return fail(std::move(entries.error()));
  listing.close();

  append_sorted(entries->files, list);
  Level level{std::move(listing), *id, PathList(directory.typed_size()), 0};
  append_sorted(entries->subdirectories, level.subdirectories);
  return std::optional<Level>(std::move(level));
}

}  // namespace

Result<PathList> list_input_files(InputMode input_mode, PathView input_path) {
  switch (input_mode) {
    case InputMode::File: {
      PathList list;
      list.push_back(input_path.native());
      return list;
    }
    case InputMode::Directory:
      return list_directory_files(input_path);
    case InputMode::Recursive:
      break;
  }
  PathList list(input_path.typed_size());
  auto walked = walk_directory(input_path, list);
  if (!walked) return fail(std::move(walked.error()));
  return list;
}

Result<PathList> list_directory_files(PathView directory) {
  const auto context = [] { return std::string("Falha ao ler diretório."); };
  auto listing = DirectoryListing::open(directory);
  if (!listing) return fail(std::move(listing.error()).context(context()));
  auto entries = read_entries(*listing, directory, UnreadableEntry::Skip, false, context);
  if (!entries) return fail(std::move(entries.error()));
  listing->close();
  PathList files(directory.typed_size());
  append_sorted(entries->files, files);
  return files;
}

// Walks with an explicit stack of levels rather than by recursion, so no depth
// of tree can exhaust the thread's stack. The stack is also the chain of
// directories from the input down to the current one: a subdirectory whose
// identity is already on it is a link back to an ancestor and is not entered,
// which keeps the walk finite. The same directory reached by two paths that do
// not loop is still walked under both.
Status walk_directory(PathView directory, PathList& list) {
  if (list.empty()) list = PathList(directory.typed_size());
  std::vector<Level> chain;
  auto root = read_level(directory, chain, list);
  if (!root) return fail(std::move(root.error()));
  chain.push_back(std::move(**root));
  while (!chain.empty()) {
    Level& top = chain.back();
    if (top.next == top.subdirectories.size()) {
      chain.pop_back();
      continue;
    }
    // The view stays valid until `chain` grows, after the level is read.
    auto level = read_level(top.subdirectories.path(top.next++), chain, list);
    if (!level) return fail(std::move(level.error()));
    if (*level) chain.push_back(std::move(**level));
  }
  return {};
}

void sort_paths(PathList& list) {
  PathList sorted(list.typed_size());
  sorted.reserve(list.size(), 0);
  append_sorted(list, sorted);
  list = std::move(sorted);
}

std::string path_sort_key(PathView path) {
  std::string key;
  append_sort_key(key, path);
  return key;
}

}  // namespace quenvale
