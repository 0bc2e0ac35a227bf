#include "verify/entry_resolution.hpp"

#include <algorithm>
#include <type_traits>

#include "input/display_path.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeChar;
using platform::NativeString;
using platform::NativeView;

// `name` cut at every separator of its kind, empty pieces and "." dropped.
std::vector<std::string_view> pieces(std::string_view name, bool backslash_separates) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool cut = i == name.size() || name[i] == '/' || (backslash_separates && name[i] == '\\');
    if (!cut) continue;
    const std::string_view piece = name.substr(start, i - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = i + 1;
  }
  return out;
}

// A name's text as the system's path, bytes as they are where paths are bytes.
NativeString native_of(std::string_view text) { return platform::typed_path(text).native(); }

// A path's text where paths are bytes is taken byte for byte, so that a
// name that is not UTF-8 still meets itself; elsewhere as UTF-8.
std::string key_text(NativeView native) {
  if constexpr (sizeof(NativeChar) == 1) {
    return std::string(native.begin(), native.end());
  } else {
    return platform::native_to_utf8(native);
  }
}

// The part of a listed path below the directory, without leading separators.
NativeView below(platform::PathView full_path, const platform::Path& directory) {
  NativeView rest = full_path.native();
  const NativeView base = directory.native();
  if (rest.starts_with(base)) rest.remove_prefix(base.size());
  while (!rest.empty() && platform::is_separator(rest.front())) rest.remove_prefix(1);
  return rest;
}

// Every separator as "/".
std::string with_slashes(std::string text) {
  for (char& c : text) {
    if (platform::is_separator(static_cast<NativeChar>(c))) c = '/';
  }
  return text;
}

}  // namespace

std::vector<ListRecord> group_records(const ChecksumList& list) {
  std::vector<ListRecord> records;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (!records.empty()) {
      ListRecord& last = records.back();
      const ListEntry& first = list.entries[last.first_entry];
      const ListEntry& entry = list.entries[i];
      const bool same_file = entry.format == first.format && entry.escaped == first.escaped &&
                             list.names[i] == list.names[last.first_entry] &&
                             entry.line > list.entries[i - 1].line;
      const auto begin = list.entries.begin() + static_cast<std::ptrdiff_t>(last.first_entry);
      const bool algorithm_new =
          std::none_of(begin, begin + static_cast<std::ptrdiff_t>(last.entry_count),
                       [&](const ListEntry& e) { return e.algorithm == entry.algorithm; });
      if (same_file && algorithm_new) {
        ++last.entry_count;
        continue;
      }
    }
    records.push_back({i, 1});
  }
  return records;
}

KeyKind quenvale_kind_of(const ChecksumList& list) {
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].format == ListFormat::Quenvale &&
        list.names[i].find('/') != std::string_view::npos) {
      return KeyKind::QuenvaleRelative;
    }
  }
  return KeyKind::QuenvaleName;
}

namespace {

// Whether `name`, cut at its separators, leaves the directory, and how many
// names below it it holds, without making the pieces.
struct Shape {
  std::size_t pieces = 0;
  bool climbs = false;
};

Shape shape_of(std::string_view name, bool backslash_separates) {
  Shape shape;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool cut = i == name.size() || name[i] == '/' || (backslash_separates && name[i] == '\\');
    if (!cut) continue;
    const std::string_view piece = name.substr(start, i - start);
    start = i + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") shape.climbs = true;
    ++shape.pieces;
  }
  return shape;
}

// The names below the directory that `name` gives, and whether it leaves it.
struct Names {
  std::vector<std::string_view> names;
  bool outside = false;
};

Names names_of(const ListEntry& entry, std::string_view name) {
  Names out;
  if (entry.format == ListFormat::Quenvale) {
    // Quenvale's leading "/" marks a file below the directory, never a root.
    out.names = pieces(name, false);
  } else {
    // An escaped name wrote its backslashes out as "\\": they are name
    // characters, where the system lets a name hold one.
    const bool backslash_separates = !entry.escaped || platform::is_separator(NativeChar('\\'));
    const bool rooted = name.starts_with('/') || (backslash_separates && name.starts_with('\\'));
    out.names = pieces(name, backslash_separates);
    // "C:" and the like: only a name with a colon can be a root where names are.
    out.outside =
        rooted || (!out.names.empty() && out.names.front().find(':') != std::string_view::npos &&
                   platform::typed_path(out.names.front()).has_root_name());
  }
  out.outside =
      out.outside || out.names.empty() ||
      std::any_of(out.names.begin(), out.names.end(), [](std::string_view n) { return n == ".."; });
  return out;
}

}  // namespace

EntryPlace place_of(const ListEntry& entry, std::string_view name, KeyKind quenvale_kind) {
  EntryPlace place;
  place.kind = entry.format == ListFormat::Quenvale ? quenvale_kind : KeyKind::Path;
  if (place.kind != KeyKind::Path) {
    // Quenvale's names, a million at a time: only their shape is wanted.
    const Shape shape = shape_of(name, false);
    place.outside = shape.climbs || shape.pieces == 0;
    place.directly_in = !place.outside && shape.pieces == 1;
    return place;
  }
  const Names names = names_of(entry, name);
  place.outside = names.outside;
  if (place.outside) return place;
  place.directly_in = names.names.size() == 1;
  if (place.kind != KeyKind::Path) return place;
  for (const std::string_view piece : names.names) {
    if (!place.path_key.empty()) place.path_key.push_back('/');
    // Where paths are bytes, the name's bytes are the key already.
    if constexpr (sizeof(NativeChar) == 1) {
      place.path_key.append(piece);
    } else {
      place.path_key.append(key_text(native_of(piece)));
    }
  }
  return place;
}

std::optional<NativeString> path_below(const platform::Path& directory, const ListEntry& entry,
                                       std::string_view name) {
  const Names names = names_of(entry, name);
  if (names.outside) return std::nullopt;
  NativeString path = directory.native();
  for (const std::string_view piece : names.names) {
    if (platform::needs_separator_after(path)) path.push_back(platform::SEPARATOR);
    path.append(native_of(piece));
  }
  return path;
}

std::string listed_key(KeyKind kind, platform::PathView full_path,
                       const platform::Path& directory) {
  switch (kind) {
    case KeyKind::QuenvaleRelative:
      return display_path(full_path, InputMode::Recursive, true, directory);
    case KeyKind::QuenvaleName:
      return display_path(full_path, InputMode::Directory, false, directory);
    case KeyKind::Path: break;
  }
  return with_slashes(key_text(below(full_path, directory)));
}

std::string shown_below(platform::PathView full_path, const platform::Path& directory) {
  return with_slashes(platform::native_to_utf8(below(full_path, directory)));
}

}  // namespace quenvale::verify
