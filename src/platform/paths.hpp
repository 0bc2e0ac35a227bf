#pragma once
/// Native paths and their text: the path types of the platform layer, how a
/// typed answer becomes a path, how a listing joins names, and packed lists.
///
/// Paths are native (bytes on POSIX, UTF-16 units on Windows) and are used
/// exactly as given: never made absolute or canonical. Everything here is
/// pure and safe from any thread.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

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

/// Native paths packed end to end, for short-lived lists such as one
/// directory's entries: compact, but entries move when the list grows.
class PackedPaths : public PackedStrings<NativeChar> {
 public:
  /// Entry `i` as a path the system can take without a copy.
  PathView path(std::size_t i) const { return PathView::terminated((*this)[i]); }
};

/// The full native paths of a run, in list order. An entry never moves once
/// appended, so that while one thread appends, others may read the entries
/// that were handed to them (the count passed on with release-acquire
/// ordering). Appending and `size` belong to the appending thread.
class PathList {
 public:
  PathList();
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// Entry `i` as a path the system can take without a copy.
  PathView path(std::size_t i) const { return PathView::terminated((*this)[i]); }
  NativeView operator[](std::size_t i) const {
    return NativeView(index_[i / ENTRIES_PER_BLOCK][i % ENTRIES_PER_BLOCK]);
  }
  NativeView front() const { return (*this)[0]; }

  /// REQUIRES: `text` holds no NUL.
  void push_back(NativeView text);

 private:
  static constexpr std::size_t ENTRIES_PER_BLOCK = 4096;
  // Room for 2^28 paths. The index of blocks is reserved whole, so that
  // growing never moves it under a reader.
  static constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 16;
  static constexpr std::size_t TEXT_CHUNK = std::size_t{1} << 16;  // characters

  std::vector<std::unique_ptr<const NativeChar*[]>> index_;
  std::vector<std::unique_ptr<NativeChar[]>> text_;  // chunks, never moved
  NativeChar* free_ = nullptr;  // the unused end of the newest chunk
  std::size_t free_size_ = 0;
  std::size_t size_ = 0;
};

inline PathList::PathList() { index_.reserve(MAX_BLOCKS); }

inline void PathList::push_back(NativeView text) {
  const std::size_t needed = text.size() + 1;
  if (needed > free_size_) {
    const std::size_t chunk = std::max(TEXT_CHUNK, needed);
    text_.push_back(std::make_unique_for_overwrite<NativeChar[]>(chunk));
    free_ = text_.back().get();
    free_size_ = chunk;
  }
  if (size_ % ENTRIES_PER_BLOCK == 0) {
    // Past 2^28 paths the index would have to move: as out of memory.
    if (index_.size() == MAX_BLOCKS) throw std::bad_alloc();
    index_.push_back(std::make_unique_for_overwrite<const NativeChar*[]>(ENTRIES_PER_BLOCK));
  }
  std::copy(text.begin(), text.end(), free_);
  free_[text.size()] = NativeChar{};
  index_.back()[size_ % ENTRIES_PER_BLOCK] = free_;
  free_ += needed;
  free_size_ -= needed;
  ++size_;
}

// For tests:

/// Turns `path`, a directory, into the path of its entry `name`, as
/// `append_entry_path` joins them.
inline void append_entry_name(NativeString& path, NativeView name) {
  if (needs_separator_after(path)) path.push_back(SEPARATOR);
  path.append(name);
}

}  // namespace quenvale::platform
