#include "input/enumeration.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quenvale {

namespace {

using platform::FileKind;
using platform::Path;

// Two reads in a row that fail mean the listing cannot advance; going on
// would read the same failing position for ever.
constexpr int MAX_READ_FAILURES_IN_A_ROW = 2;

// Byte-exact: `directory` stays the unchanged prefix, and a separator is added
// only when it does not already end with one.
Path join(const Path& directory, const std::string& name) {
  Path path = directory;
  path /= name;
  return path;
}

struct DirectoryId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const DirectoryId&, const DirectoryId&) = default;
};

// One directory on the way down from the input directory: its identity and
// the subdirectories still to walk.
struct Level {
  std::optional<DirectoryId> id;
  std::vector<Path> subdirectories;
  std::vector<DirectoryId> subdirectory_ids;
  std::size_t next = 0;
};

// Positions of `paths` in sorted order; one key per element, ties by position.
std::vector<std::size_t> sorted_positions(const std::vector<Path>& paths) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(path_sort_key(paths[i]), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> positions;
  positions.reserve(keyed.size());
  for (const auto& entry : keyed) positions.push_back(entry.second);
  return positions;
}

template <typename T>
void rearrange(std::vector<T>& items, const std::vector<std::size_t>& positions) {
  std::vector<T> ordered;
  ordered.reserve(items.size());
  for (const std::size_t i : positions) ordered.push_back(std::move(items[i]));
  items = std::move(ordered);
}

// Lists `directory` to its end and closes it before returning, so the walk
// never holds more than one listing open. Appends the sorted files to `list`.
Result<Level> read_level(const Path& directory, std::vector<Path>& list) {
  auto listing = platform::DirectoryListing::open(directory);
  if (!listing) {
    return fail(std::move(listing.error())
                    .context(fmt::format("Falha ao ler diretório: {}", path_text(directory))));
  }
  std::vector<Path> files;
  Level level;
  for (;;) {
    auto name = listing->next();
    if (!name) return std::unexpected(std::move(name.error()));
    if (!*name) break;
    Path path = join(directory, **name);
    const auto info = platform::file_info(path);
    if (!info) continue;
    if (info->kind == FileKind::File) {
      files.push_back(std::move(path));
    } else if (info->kind == FileKind::Directory) {
      level.subdirectories.push_back(std::move(path));
      level.subdirectory_ids.push_back({info->device, info->inode});
    }
  }
  listing->close();

  sort_paths(files);
  list.insert(list.end(), std::make_move_iterator(files.begin()),
              std::make_move_iterator(files.end()));
  const auto order = sorted_positions(level.subdirectories);
  rearrange(level.subdirectories, order);
  rearrange(level.subdirectory_ids, order);
  return level;
}

bool on_chain(const std::vector<Level>& chain, const DirectoryId& id) {
  return std::any_of(chain.begin(), chain.end(),
                     [&](const Level& level) { return level.id == id; });
}

}  // namespace

Result<std::vector<Path>> list_input_files(InputMode input_mode, const Path& input_path) {
  switch (input_mode) {
    case InputMode::File:
      return std::vector<Path>{input_path};
    case InputMode::Directory:
      return list_directory_files(input_path);
    case InputMode::Recursive:
      break;
  }
  std::vector<Path> list;
  auto walked = walk_directory(input_path, list);
  if (!walked) return std::unexpected(std::move(walked.error()));
  return list;
}

Result<std::vector<Path>> list_directory_files(const Path& directory) {
  auto listing = platform::DirectoryListing::open(directory);
  if (!listing) return fail(std::move(listing.error()).context("Falha ao ler diretório."));
  std::vector<Path> files;
  for (int failures = 0; failures < MAX_READ_FAILURES_IN_A_ROW;) {
    auto name = listing->next();
    if (!name) {
      ++failures;
      continue;
    }
    failures = 0;
    if (!*name) break;
    Path path = join(directory, **name);
    const auto info = platform::file_info(path);
    if (info && info->kind == FileKind::File) files.push_back(std::move(path));
  }
  listing->close();
  sort_paths(files);
  return files;
}

// Walks with an explicit stack of levels rather than by recursion, so no depth
// of tree can exhaust the thread's stack. The stack is also the chain of
// directories from the input down to the current one: a subdirectory whose
// identity is already on it is a link back to an ancestor and is not entered,
// which keeps the walk finite. The same directory reached by two paths that do
// not loop is still walked under both.
Status walk_directory(const Path& directory, std::vector<Path>& list) {
  auto root = read_level(directory, list);
  if (!root) return std::unexpected(std::move(root.error()));
  if (const auto info = platform::file_info(directory)) {
    root->id = DirectoryId{info->device, info->inode};
  }

  std::vector<Level> chain;
  chain.push_back(std::move(*root));
  while (!chain.empty()) {
    Level& top = chain.back();
    if (top.next == top.subdirectories.size()) {
      chain.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    const DirectoryId id = top.subdirectory_ids[i];
    if (on_chain(chain, id)) continue;
    const Path subdirectory = std::move(top.subdirectories[i]);
    auto level = read_level(subdirectory, list);
    if (!level) return std::unexpected(std::move(level.error()));
    level->id = id;
    chain.push_back(std::move(*level));
  }
  return {};
}

void sort_paths(std::vector<Path>& list) { rearrange(list, sorted_positions(list)); }

std::string path_sort_key(const Path& path) { return to_lower(path_text(path)); }

}  // namespace quenvale
