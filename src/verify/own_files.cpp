#include "verify/own_files.hpp"

#include <string_view>

#include "results/output_names.hpp"

namespace quenvale::verify {

namespace {

using platform::DirectoryId;
using platform::NativeString;

// The identity of the file at `path`, and the name its folder stores it
// under; none when there is nothing there.
std::optional<DirectoryId> known(const platform::Path& path, NativeString& name) {
  if (path.empty()) return std::nullopt;
  auto id = platform::identity_of(path);
  if (!id) return std::nullopt;
  auto stored = platform::stored_name(path);
  name = stored ? std::move(*stored) : NativeString(platform::final_name(path.native()));
  return *id;
}

bool same(platform::PathView path, const DirectoryId& id) {
  const auto found = platform::identity_of(path);
  return found && *found == id;
}

}  // namespace

// A list from standard input has no file; its reports go to the current
// folder.
OwnFiles::OwnFiles(const platform::Path& list_path) {
  list_ = known(list_path, list_name_);
  if (list_) {
    platform::Path sibling = list_path;
    sibling.replace_extension(list_path.extension() == platform::Path(".csv") ? ".txt" : ".csv");
    sibling_ = known(sibling, sibling_name_);
  }
  const platform::Path parent = list_path.parent_path();
  if (auto id = platform::identity_of(parent.empty() ? platform::Path(".") : parent)) folder_ = *id;
}

bool OwnFiles::holds(platform::PathView path) const {
  const platform::NativeView name = platform::final_name(path.native());
  if (list_ && name == list_name_) return same(path, *list_);
  if (sibling_ && name == sibling_name_) return same(path, *sibling_);
  if (!folder_ || !is_own_output_name(platform::native_to_utf8(name))) return false;
  return same(platform::Path(NativeString(path.native())).parent_path(), *folder_);
}

}  // namespace quenvale::verify
