#include "input/enumeration.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace quenvale {

namespace {

using platform::DirectoryId;
using platform::DirectoryListing;
using platform::FileKind;
using platform::PackedPaths;
using platform::PathList;
using platform::PathView;

// Two reads in a row that fail mean the listing cannot advance; going on
// would read the same failing position for ever.
constexpr int MAX_READ_FAILURES_IN_A_ROW = 2;

// How a listing treats an entry that cannot be read: the one-level mode skips
// it, the walk stops with the system's error.
enum class UnreadableEntry : bool { Skip, Fail };

struct Entries {
  PackedPaths files;
  PackedPaths subdirectories;
};

// Lists of entries of `directory`: the part it was typed with stays the typed
// part of every path below it.
Entries entries_of(PathView directory) {
  return {PackedPaths(directory.typed_size()), PackedPaths(directory.typed_size())};
}

// Who hears of each file found, and how many the list held before; who hears
// of what is left out, when the listing goes on without it.
struct Finding {
  ListingObserver* observer;
  std::size_t listed;
  UnlistedSink* unlisted = nullptr;
};

// The entries of an open listing, read to the end, as full paths of
// `directory`. The type the entry itself reports is taken as it is; only links
// and unknown types are looked at through the listing. `context` gives the
// message over an entry that exists but cannot be examined.
Result<Entries> read_entries(DirectoryListing& listing, PathView directory,
                             UnreadableEntry unreadable, bool keep_subdirectories,
                             const std::function<std::string()>& context, Finding finding) {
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
    if (!kind && finding.unlisted != nullptr) {
      platform::NativeString path;
      platform::append_entry_path(path, directory.native(), (*entry)->name);
      finding.unlisted->left_out(PathView::terminated(path, directory.typed_size()),
                                 std::move(kind.error()));
      continue;
    }
    if (!kind) return fail(std::move(kind.error()).context(context()));
    PackedPaths* target = *kind == FileKind::File ? &entries.files
                          : *kind == FileKind::Directory && keep_subdirectories
                              ? &entries.subdirectories
                              : nullptr;
    if (target == nullptr) continue;
    platform::append_entry_path(target->begin_entry(), directory.native(), (*entry)->name);
    target->end_entry();
    if (target == &entries.files && finding.observer != nullptr) {
      finding.observer->files_found(finding.listed + entries.files.size());
    }
  }
  return entries;
}

// Appends the sort key of `path` to `keys`. A path of ASCII characters only
// is lower-cased directly, which gives ICU's result for it.
void append_sort_key(std::string& keys, PathView path) {
  const platform::NativeView native = path.native();
  if (is_ascii(native)) {
    append_ascii_lower(keys, native);
  } else {
    append_lower(keys, platform::path_text(path));
  }
}

// `list` in sorted order, appended to `out`. One key per element, all in one
// buffer; ties keep their order.
template <typename From, typename To>
void append_sorted(const From& list, To& out) {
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
  const auto key = [&keys](const Keyed& k) {
    return std::string_view(keys).substr(k.start, k.length);
  };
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
  PackedPaths subdirectories;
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
  return std::any_of(chain.begin(), chain.end(),
                     [&](const Level& level) { return level.id == id; });
}

void tell(ListingObserver* observer, const PathList& list) {
  if (observer != nullptr) observer->files_listed(list);
}

// Lists `directory` to its end and ends that listing before returning, so the
// walk never has more than one listing under way, and appends its sorted
// files to `list`. No level when the directory is already on `chain` (a link
// back to an ancestor, which would make the walk endless) or, below the input
// directory, is one of the system's own that it keeps closed.
// Below the input directory, with `unlisted` given, a directory that cannot
// be listed is told and left out; so are the kernel's own, silently.
Result<std::optional<Level>> read_level(PathView directory, const std::vector<Level>& chain,
                                        PathList& list, ListingObserver* observer,
                                        UnlistedSink* unlisted) {
  const auto context = [directory] {
    return fmt::format("Falha ao ler diretório: {}", platform::path_text(directory));
  };
  const bool below_input = !chain.empty();
  UnlistedSink* const goes_on = below_input ? unlisted : nullptr;
  const auto left_out = [&](Error error) -> Result<std::optional<Level>> {
    if (goes_on == nullptr) return fail(std::move(error));
    goes_on->left_out(directory, std::move(error));
    return std::optional<Level>();
  };
  auto opened = open_level(directory, below_input);
  if (!opened) return left_out(std::move(opened.error()).context(context()));
  if (!*opened) return std::optional<Level>();
  DirectoryListing& listing = **opened;
  if (goes_on != nullptr && listing.is_kernel_view()) return std::optional<Level>();
  auto id = listing.identity();
  if (!id) return left_out(std::move(id.error()).context(context()));
  if (on_chain(chain, *id)) return std::optional<Level>();

  auto entries = read_entries(listing, directory, UnreadableEntry::Fail, true, context,
                              {observer, list.size(), unlisted});
  if (!entries) return left_out(std::move(entries.error()));
  listing.close();

  append_sorted(entries->files, list);
  tell(observer, list);
  Level level{std::move(listing), *id, PackedPaths(directory.typed_size()), 0};
  append_sorted(entries->subdirectories, level.subdirectories);
  return std::optional<Level>(std::move(level));
}

Status list_one_level(PathView directory, PathList& list, ListingObserver* observer,
                      UnlistedSink* unlisted) {
  const auto context = [] { return std::string("Falha ao ler diretório."); };
  auto listing = DirectoryListing::open(directory);
  if (!listing) return fail(std::move(listing.error()).context(context()));
  auto entries = read_entries(*listing, directory, UnreadableEntry::Skip, false, context,
                              {observer, list.size(), unlisted});
  if (!entries) return fail(std::move(entries.error()));
  listing->close();
  append_sorted(entries->files, list);
  tell(observer, list);
  return {};
}

// Walks with an explicit stack of levels rather than by recursion, so no depth
// of tree can exhaust the thread's stack. The stack is also the chain of
// directories from the input down to the current one: a subdirectory whose
// identity is already on it is a link back to an ancestor and is not entered,
// which keeps the walk finite. The same directory reached by two paths that do
// not loop is still walked under both.
Status walk_tree(PathView directory, PathList& list, ListingObserver* observer,
                 UnlistedSink* unlisted) {
  std::vector<Level> chain;
  auto root = read_level(directory, chain, list, observer, unlisted);
  if (!root) return fail(std::move(root.error()));
  chain.push_back(std::move(**root));
  while (!chain.empty()) {
    Level& top = chain.back();
    if (top.next == top.subdirectories.size()) {
      chain.pop_back();
      continue;
    }
    // The view stays valid until `chain` grows, after the level is read.
    auto level = read_level(top.subdirectories.path(top.next++), chain, list, observer, unlisted);
    if (!level) return fail(std::move(level.error()));
    if (*level) chain.push_back(std::move(**level));
  }
  return {};
}

}  // namespace

Status list_input_files(InputMode input_mode, PathView input_path, PathList& list,
                        ListingObserver* observer, UnlistedSink* unlisted) {
  if (list.empty()) list.set_typed_size(input_path.typed_size());
  switch (input_mode) {
    case InputMode::File:
      list.push_back(input_path.native());
      tell(observer, list);
      return {};
    case InputMode::Directory: return list_one_level(input_path, list, observer, unlisted);
    case InputMode::Recursive: return walk_tree(input_path, list, observer, unlisted);
  }
  return {};
}

Result<PathList> list_input_files(InputMode input_mode, PathView input_path) {
  PathList list;
  auto listed = list_input_files(input_mode, input_path, list, nullptr);
  if (!listed) return fail(std::move(listed.error()));
  return list;
}

Result<PathList> list_directory_files(PathView directory) {
  return list_input_files(InputMode::Directory, directory);
}

Status walk_directory(PathView directory, PathList& list) {
  if (list.empty()) list.set_typed_size(directory.typed_size());
  return walk_tree(directory, list, nullptr, nullptr);
}

void sort_paths(PathList& list) {
  PathList sorted(list.typed_size());
  append_sorted(list, sorted);
  list = std::move(sorted);
}

std::string path_sort_key(PathView path) {
  std::string key;
  append_sort_key(key, path);
  return key;
}

}  // namespace quenvale
