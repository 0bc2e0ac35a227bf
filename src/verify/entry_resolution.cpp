#include "verify/entry_resolution.hpp"

#include <algorithm>
#include <type_traits>

#include "input/display_path.hpp"
#include "platform/memory.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeChar;
using platform::NativeString;
using platform::NativeView;

// `name` cut at every separator of its kind, empty pieces and "." dropped,
// into `out`.
void pieces_into(std::string_view name, bool backslash_separates,
                 std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool cut = i == name.size() || name[i] == '/' || (backslash_separates && name[i] == '\\');
    if (!cut) continue;
    const std::string_view piece = name.substr(start, i - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = i + 1;
  }
}

std::vector<std::string_view> pieces(std::string_view name, bool backslash_separates) {
  std::vector<std::string_view> out;
  pieces_into(name, backslash_separates, out);
  return out;
}

// A name's text as the system's path, bytes as they are where paths are bytes.
// Where paths are bytes they are the text's own, with no path made on the way.
template <typename Char = NativeChar>
std::basic_string<Char> native_of(std::string_view text) {
  if constexpr (sizeof(Char) == 1) {
    return std::basic_string<Char>(text);
  } else {
    return platform::typed_path(text).native();
  }
}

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
  records.reserve(list.entries.size());
  platform::expect_filled(records);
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

// A backslash separates names where the system takes it as a separator; where
// a name can hold one, it is the name's, as the GNU tools write and read it.
bool backslash_separates() { return platform::is_separator(NativeChar('\\')); }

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

// The root an absolute name begins with, as `absolute_text` writes it ("/",
// "C:/"), and its length in the name; no value for a name that is not absolute.
struct Root {
  std::string text;
  std::size_t length = 0;
};

std::optional<Root> root_of(std::string_view name) {
  // Only a name led by a separator or by a drive ("C:") can be absolute: the
  // others, nearly every name of a list, make no path.
  const bool may_be_rooted =
      !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
  if (!may_be_rooted) return std::nullopt;
  const platform::Path path = platform::typed_path(name);
  if (!path.is_absolute()) return std::nullopt;
  const std::string root_name = platform::native_to_utf8(path.root_name().native());
  // The root name ("C:") and one separator, or the separator alone.
  const std::size_t length = std::min(name.size(), root_name.size() + 1);
  std::string text = root_name;
  if (text.size() == 2 && text[1] == ':' && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  text.push_back('/');
  return Root{std::move(text), length};
}

}  // namespace

// The names below the directory that `name` gives, and whether it leaves it.
struct Names {
  std::vector<std::string_view> names;
  bool outside = false;
  std::string root;  // where `names_where_they_point`: the root the names are below
};

namespace {

bool climbs(const std::vector<std::string_view>& names) {
  return std::any_of(names.begin(), names.end(), [](std::string_view n) { return n == ".."; });
}

// The names of an absolute `name` below the first of `forms` it lies in.
void names_below_forms(std::string_view name, const Root& root,
                       const std::vector<std::string>& forms, Names& out) {
  std::vector<std::string_view> all = pieces(name.substr(root.length), backslash_separates());
  out.names.clear();
  out.outside = true;
  if (climbs(all)) return;
  for (const std::string& form : forms) {
    if (!form.starts_with(root.text)) continue;
    const std::vector<std::string_view> folder =
        pieces(std::string_view(form).substr(root.text.size()), false);
    if (folder.size() >= all.size() || !std::equal(folder.begin(), folder.end(), all.begin())) {
      continue;
    }
    out.names.assign(all.begin() + static_cast<std::ptrdiff_t>(folder.size()), all.end());
    out.outside = false;
    return;
  }
}

// Into `out`, whose room is kept from name to name.
void names_of(const ListEntry& entry, std::string_view name, const NameContext& context,
              Names& out) {
  out.outside = false;
  out.root.clear();
  if (entry.format == ListFormat::Quenvale) {
    // Quenvale's leading "/" marks a file below the directory, never a root.
    pieces_into(name, backslash_separates(), out.names);
  } else if (const auto root = root_of(name)) {
    if (context.names_where_they_point) {
      pieces_into(name.substr(root->length), backslash_separates(), out.names);
      out.outside = climbs(out.names);
      out.root = root->text;
      return;
    }
    names_below_forms(name, *root, context.directory_forms, out);
    return;
  } else {
    const bool rooted = name.starts_with('/') || (backslash_separates() && name.starts_with('\\'));
    pieces_into(name, backslash_separates(), out.names);
    // "C:x" and the like: relative to a drive's own current folder.
    out.outside =
        rooted || (!out.names.empty() && out.names.front().find(':') != std::string_view::npos &&
                   platform::typed_path(out.names.front()).has_root_name());
  }
  out.outside = out.outside || out.names.empty() || climbs(out.names);
}

}  // namespace

std::optional<std::string> absolute_text(std::string_view name) {
  const auto root = root_of(name);
  if (!root) return std::nullopt;
  const std::vector<std::string_view> names =
      pieces(name.substr(root->length), backslash_separates());
  if (climbs(names)) return std::nullopt;
  std::string text = root->text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.push_back('/');
    text.append(names[i]);
  }
  return text;
}

std::optional<std::string> common_folder(const ChecksumList& list) {
  std::optional<Root> root;
  std::vector<std::string_view> common;  // names below the root, borrowed from the list
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].format == ListFormat::Quenvale) return std::nullopt;
    const std::string_view name = list.names[i];
    const auto entry_root = root_of(name);
    if (!entry_root) return std::nullopt;
    std::vector<std::string_view> folder =
        pieces(name.substr(entry_root->length), backslash_separates());
    if (folder.empty() || climbs(folder)) return std::nullopt;
    folder.pop_back();  // the file's own name
    if (!root) {
      root = *entry_root;
      common = std::move(folder);
      continue;
    }
    if (entry_root->text != root->text) return std::string();  // no folder holds two drives
    const auto differ = std::mismatch(common.begin(), common.end(), folder.begin(), folder.end());
    common.erase(differ.first, common.end());
  }
  if (!root) return std::nullopt;
  std::string text = root->text;
  for (std::size_t i = 0; i < common.size(); ++i) {
    if (i > 0) text.push_back('/');
    text.append(common[i]);
  }
  return text;
}

Placer::Placer(const NameContext& context) : context_(context), names_(std::make_unique<Names>()) {}
Placer::~Placer() = default;

EntryPlace Placer::place(const ListEntry& entry, std::string_view name) {
  EntryPlace place;
  place.kind = entry.format == ListFormat::Quenvale ? context_.quenvale_kind : KeyKind::Path;
  key_.clear();
  if (place.kind != KeyKind::Path) {
    // Quenvale's names, a million at a time: only their shape is wanted.
    const Shape shape = shape_of(name, backslash_separates());
    place.outside = shape.climbs || shape.pieces == 0;
    place.directly_in = !place.outside && shape.pieces == 1;
    return place;
  }
  names_of(entry, name, context_, *names_);
  place.outside = names_->outside;
  if (place.outside) return place;
  place.directly_in = names_->names.size() == 1;
  for (const std::string_view piece : names_->names) {
    if (!key_.empty()) key_.push_back('/');
    // Where paths are bytes, the name's bytes are the key already.
    if constexpr (sizeof(NativeChar) == 1) {
      key_.append(piece);
    } else {
      key_.append(key_text(native_of(piece)));
    }
  }
  return place;
}

std::optional<NativeString> Placer::path_below(const platform::Path& directory,
                                               const ListEntry& entry, std::string_view name) {
  names_of(entry, name, context_, *names_);
  if (names_->outside) return std::nullopt;
  NativeString path = names_->root.empty()
                          ? directory.native()
                          : platform::typed_path(names_->root).make_preferred().native();
  for (const std::string_view piece : names_->names) {
    if (platform::needs_separator_after(path)) path.push_back(platform::SEPARATOR);
    path.append(native_of(piece));
  }
  return path;
}

EntryPlace place_of(const ListEntry& entry, std::string_view name, const NameContext& context) {
  Placer placer(context);
  EntryPlace place = placer.place(entry, name);
  place.path_key = std::string(placer.key());
  return place;
}

std::optional<NativeString> path_below(const platform::Path& directory, const ListEntry& entry,
                                       std::string_view name, const NameContext& context) {
  return Placer(context).path_below(directory, entry, name);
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
