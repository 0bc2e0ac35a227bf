#include "input/display_path.hpp"

#include <algorithm>
#include <optional>

namespace quenvale {

namespace {

using platform::NativeString;
using platform::NativeView;
using platform::Path;
using platform::PathView;

// The part of `full` after `base` when `full` begins with the base's exact
// text at a component boundary, its components joined by single separators
// as the component-wise comparison below gives them. The walk forms every
// path that way, so this spares parsing each one.
std::optional<NativeString> below_base_as_typed(NativeView full, NativeView base) {
  if (base.empty() || !full.starts_with(base)) return std::nullopt;
  const NativeView rest = full.substr(base.size());
  if (!rest.empty() && !platform::is_separator(base.back()) &&
      !platform::is_separator(rest.front())) {
    return std::nullopt;  // "fot" is no base of "fotos/a.jpg"
  }
  NativeString joined;
  joined.reserve(rest.size());
  bool after_separator = true;  // drops the separators that lead the rest
  for (const platform::NativeChar c : rest) {
    if (!platform::is_separator(c)) {
      joined.push_back(c);
      after_separator = false;
    } else if (!after_separator) {
      joined.push_back(platform::SEPARATOR);
      after_separator = true;
    }
  }
  if (!joined.empty() && after_separator) joined.pop_back();  // a trailing one
  return joined;
}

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

std::string relative_text(PathView full_path, const Path& base_directory) {
  if (const auto rest = below_base_as_typed(full_path.native(), base_directory.native())) {
    return platform::native_to_utf8(*rest);
  }
  const Path full = full_path.path();
  const std::optional<Path> rest = below_base(full, base_directory);
  return platform::path_text(rest ? *rest : full);
}

std::string relative_form(PathView full_path, const Path& base_directory) {
  std::string text = relative_text(full_path, base_directory);
  // The system's separators all become "/": on Windows "\" as well; on POSIX a
  // backslash is a character of a name and stays, so that "x\y" and "x/y"
  // remain two files.
  if (platform::is_separator(platform::NativeChar('\\'))) {
    std::replace(text.begin(), text.end(), '\\', '/');
  }
  if (text.find('/') != std::string::npos && text.front() != '/') text.insert(0, 1, '/');
  return text;
}

std::string name_form(PathView full_path) {
  const NativeView name = platform::final_name(full_path.native());
  return platform::native_to_utf8(name.empty() ? full_path.native() : name);
}

}  // namespace

Result<Path> base_directory(InputMode input_mode, const Path& input_path) {
  if (input_mode != InputMode::File) return input_path;
  // A root alone (or nothing at all) has no last component to take away.
  if (!input_path.has_relative_path()) {
    return fail("Não foi possível obter o diretório do arquivo.");
  }
  return input_path.parent_path();
}

std::string display_path(PathView full_path, InputMode input_mode, bool show_relative,
                         const Path& base_directory) {
  if (input_mode == InputMode::Recursive && show_relative) {
    return relative_form(full_path, base_directory);
  }
  return name_form(full_path);
}

}  // namespace quenvale
