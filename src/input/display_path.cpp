#include "input/display_path.hpp"

#include <algorithm>
#include <optional>

#include "common/text.hpp"

namespace quenvale {

namespace {

using platform::Path;

// The part of `full_path` below `base`, comparing whole components; separators
// do not count, so a base typed with a trailing or doubled separator matches.
// No value when `full_path` does not begin with `base`.
std::optional<Path> below_base(const Path& full_path, const Path& base) {
  auto full = full_path.begin();
  for (const Path& component : base) {
    if (component.empty()) continue;  // what a trailing separator yields
    while (full != full_path.end() && full->empty()) ++full;
    if (full == full_path.end() || *full != component) return std::nullopt;
    ++full;
  }
  Path rest;
  for (; full != full_path.end(); ++full) {
    if (!full->empty()) rest /= *full;
  }
  return rest;
}

std::string relative_form(const Path& full_path, const Path& base_directory) {
  const std::optional<Path> rest = below_base(full_path, base_directory);
  std::string text = path_text(rest ? *rest : full_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.find('/') != std::string::npos && text.front() != '/') text.insert(0, 1, '/');
  return text;
}

std::string name_form(const Path& full_path) {
  const Path name = full_path.filename();
  const bool ordinary = !name.empty() && name != "." && name != "..";
  return path_text(ordinary ? name : full_path);
}

}  // namespace

std::string display_path(const Path& full_path, InputMode input_mode, bool show_relative,
                         const Path& base_directory) {
  if (input_mode == InputMode::Recursive && show_relative) {
    return relative_form(full_path, base_directory);
  }
  return name_form(full_path);
}

}  // namespace quenvale
