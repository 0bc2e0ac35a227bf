#pragma once
/// Native paths and their text: the path types of the platform layer, how a
/// typed answer becomes a path, how a listing joins names, and packed lists.
///
/// Paths are native (bytes on POSIX, UTF-16 units on Windows) and are used
/// exactly as given: never made absolute or canonical. Everything here is
/// pure and safe from any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/packed_strings.hpp"

namespace quenvale::platform {

using Path = std::filesystem::path;
using NativeChar = Path::value_type;
using NativeString = Path::string_type;
using NativeView = std::basic_string_view<NativeChar>;

/// The separator the listing puts between a directory and an entry's name.
inline constexpr NativeChar SEPARATOR = Path::preferred_separator;

/// A borrowed native path whose text is followed by a NUL, so that the system
/// can take it without a copy. Made from a `Path`, a native string, or a view
/// into storage that keeps a NUL after each path (a `PathList`). Must not
/// outlive what it borrows from.
class PathView {
 public:
  PathView(const Path& path) : text_(path.native()) {}            // NOLINT: implicit by design
  PathView(const NativeString& text) : text_(text) {}             // NOLINT: implicit by design
  /// REQUIRES: text.data()[text.size()] == 0.
  static PathView terminated(NativeView text) { return PathView(text); }

  NativeView native() const { return text_; }
  const NativeChar* c_str() const { return text_.data(); }
  bool empty() const { return text_.empty(); }
  Path path() const { return Path(NativeString(text_)); }

 private:
  explicit PathView(NativeView text) : text_(text) {}
  NativeView text_;
};

/// A native path's text as UTF-8, ill-formed parts (unpaired surrogates on
/// Windows, invalid bytes on POSIX) as U+FFFD.
std::string native_to_utf8(NativeView native);

/// `native_to_utf8` of a path: how paths appear in messages.
inline std::string path_text(PathView path) { return native_to_utf8(path.native()); }

/// The native path a user typed (UTF-8, already trimmed), otherwise unchanged.
/// On Windows one pair of double quotes around the whole answer is dropped,
/// the form in which the file manager copies a path; elsewhere quotes are
/// ordinary name characters and stay.
Path typed_path(std::string_view answer);

/// True for a character that separates path components.
bool is_separator(NativeChar c);

/// False when a name can follow `directory` without a separator: it is empty,
/// already ends in one, or (on Windows) is a bare drive such as "C:".
bool needs_separator_after(NativeView directory);

/// Appends the path of entry `name` of `directory` to `out`: the directory's
/// text unchanged, a separator where needed, the name.
inline void append_entry_path(NativeString& out, NativeView directory, NativeView name) {
  out.append(directory);
  if (needs_separator_after(directory)) out.push_back(SEPARATOR);
  out.append(name);
}

/// The last component of `path` when it is an ordinary name (not empty, ".",
/// "..", a root or a drive); empty otherwise.
NativeView final_name(NativeView path);

/// Full native paths of a run, in list order.
class PathList : public PackedStrings<NativeChar> {
 public:
  /// Entry `i` as a path the system can take without a copy.
  PathView path(std::size_t i) const { return PathView::terminated((*this)[i]); }
};

// For tests:

/// Turns `path`, a directory, into the path of its entry `name`, as
/// `append_entry_path` joins them.
inline void append_entry_name(NativeString& path, NativeView name) {
  if (needs_separator_after(path)) path.push_back(SEPARATOR);
  path.append(name);
}

}  // namespace quenvale::platform
