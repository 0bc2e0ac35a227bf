#pragma once
/// The files that belong to a check itself, which are never new: the list,
/// its other form beside it (the .txt of a .csv, the .csv of a .txt), and the
/// programs' outputs in the list's folder (checksum files, reports, the write
/// probe). Told by identity, so that any spelling of their paths meets them
/// (run inside the folder, an absolute directory, another case or a short
/// name where the system takes those).
///
/// Asks the system of a file only when its name is one of those; main
/// thread only.

#include <optional>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

class OwnFiles {
 public:
  /// For the list at `list_path`; empty for a list read from standard input.
  explicit OwnFiles(const platform::Path& list_path);

  /// Whether the listed file at `path` is one of them.
  bool holds(platform::PathView path) const;

 private:
  std::optional<platform::DirectoryId> list_, sibling_, folder_;
  platform::NativeString list_name_, sibling_name_;
};

}  // namespace quenvale::verify
