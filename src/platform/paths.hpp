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
///
/// A path is the text a user typed, possibly followed by names that listings
/// returned, each after a separator. `typed_size` says where the typed part
/// ends; a path made from a `Path` or a string is typed whole. The system
/// resolves the typed part once, as it resolves anything typed (on Windows:
/// the current directory, "." and "..", trailing dots and spaces, DOS device
/// names such as "aux"; a last name so rewritten is still the entry of that
/// exact name where its folder holds one), while the listed names reach it
/// verbatim at every depth: an entry listed as "x." or "con.txt" is opened as
/// that entry and never as "x" or a device. What users see keeps the whole
/// text as it is.
class PathView {
 public:
  PathView(const Path& path) : PathView(path.native()) {}  // NOLINT: implicit by design
  PathView(const NativeString& text)                       // NOLINT: implicit by design
      : text_(text), typed_size_(text.size()) {}
  /// `text` whose first `typed_size` units were typed and the rest listed
  /// (`typed_size` beyond the text: typed whole).
  /// REQUIRES: text.data()[text.size()] == 0.
  static PathView terminated(NativeView text, std::size_t typed_size = NativeView::npos) {
    return PathView(text, std::min(typed_size, text.size()));
  }

  NativeView native() const { return text_; }
  const NativeChar* c_str() const { return text_.data(); }
  bool empty() const { return text_.empty(); }
  std::size_t typed_size() const { return typed_size_; }
  /// The text as an owned path, typed whole: for showing or taking apart, not
  /// for reaching a listed entry.
  Path path() const { return Path(NativeString(text_)); }

 private:
  PathView(NativeView text, std::size_t typed_size) : text_(text), typed_size_(typed_size) {}
  NativeView text_;
  std::size_t typed_size_;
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
/// directory's entries: compact, but entries move when the list grows. Like a
/// `PathList`, a list made by a listing knows the size of the typed part that
/// all its entries begin with.
class PackedPaths : public PackedStrings<NativeChar> {
 public:
  PackedPaths() = default;
  explicit PackedPaths(std::size_t typed_size) : typed_size_(typed_size) {}

  std::size_t typed_size() const { return typed_size_; }
  /// Entry `i` as a path the system can take without a copy.
  PathView path(std::size_t i) const { return PathView::terminated((*this)[i], typed_size_); }

 private:
  std::size_t typed_size_ = NativeView::npos;
};

/// The full native paths of a run, in list order. An entry never moves once
/// appended, so that while one thread appends, others may read the entries
/// that were handed to them (the count passed on with release-acquire
/// ordering). Appending and `size` belong to the appending thread. A list
/// made by a listing gives the size of the typed part that all its entries
/// begin with (the path the user typed); what follows it in each entry is
/// listed names, which the system takes verbatim (see `PathView`). A list
/// made without one holds paths typed whole.
class PathList {
 public:
  PathList();
  explicit PathList(std::size_t typed_size) : PathList() { typed_size_ = typed_size; }
  PathList(PathList&&) noexcept = default;
  PathList& operator=(PathList&&) noexcept = default;
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  std::size_t typed_size() const { return typed_size_; }
  /// Gives an empty list the typed size of the listing that fills it.
  void set_typed_size(std::size_t typed_size) { typed_size_ = typed_size; }

  /// Entry `i` as a path the system can take without a copy.
  PathView path(std::size_t i) const { return PathView::terminated((*this)[i], typed_size_); }
  NativeView operator[](std::size_t i) const {
    return NativeView(index_[i / ENTRIES_PER_BLOCK][i % ENTRIES_PER_BLOCK]);
  }

  /// REQUIRES: `text` holds no NUL.
  void push_back(NativeView text);
  /// Appends `text` without a copy: the entry is `text` itself, such as an
  /// entry of another list that outlives this one.
  /// REQUIRES: `text` holds no NUL, is followed by one, and stays as long as
  /// this list.
  void push_back_borrowed(NativeView text);

 private:
  static constexpr std::size_t ENTRIES_PER_BLOCK = 4096;
  // Room for 2^28 paths. The index of blocks is reserved whole, so that
  // growing never moves it under a reader.
  static constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 16;
  static constexpr std::size_t TEXT_CHUNK = std::size_t{1} << 16;  // characters

  // The index entry of the next path, counted in.
  const NativeChar*& next_slot();

  std::vector<std::unique_ptr<const NativeChar*[]>> index_;
  std::vector<std::unique_ptr<NativeChar[]>> text_;  // chunks, never moved
  NativeChar* free_ = nullptr;                       // the unused end of the newest chunk
  std::size_t free_size_ = 0;
  std::size_t size_ = 0;
  std::size_t typed_size_ = NativeView::npos;
};

inline PathList::PathList() { index_.reserve(MAX_BLOCKS); }

inline const NativeChar*& PathList::next_slot() {
  if (size_ % ENTRIES_PER_BLOCK == 0) {
    // Past 2^28 paths the index would have to move: as out of memory.
    if (index_.size() == MAX_BLOCKS) throw std::bad_alloc();
    index_.push_back(std::make_unique_for_overwrite<const NativeChar*[]>(ENTRIES_PER_BLOCK));
  }
  return index_.back()[size_++ % ENTRIES_PER_BLOCK];
}

inline void PathList::push_back_borrowed(NativeView text) { next_slot() = text.data(); }

inline void PathList::push_back(NativeView text) {
  const std::size_t needed = text.size() + 1;
  if (needed > free_size_) {
    const std::size_t chunk = std::max(TEXT_CHUNK, needed);
    text_.push_back(std::make_unique_for_overwrite<NativeChar[]>(chunk));
    free_ = text_.back().get();
    free_size_ = chunk;
  }
  std::copy(text.begin(), text.end(), free_);
  free_[text.size()] = NativeChar{};
  next_slot() = free_;
  free_ += needed;
  free_size_ -= needed;
}

// For tests:

/// Turns `path`, a directory, into the path of its entry `name`, as
/// `append_entry_path` joins them.
inline void append_entry_name(NativeString& path, NativeView name) {
  if (needs_separator_after(path)) path.push_back(SEPARATOR);
  path.append(name);
}

}  // namespace quenvale::platform
