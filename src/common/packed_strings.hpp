#pragma once
/// Many strings packed end to end in one buffer, each followed by a NUL.
///
/// A run lists up to millions of paths; one buffer and one offset per entry
/// cost a small fraction of a separate string (or a parsed path) each. Views
/// handed out stay valid until the next append. One thread writes; any number
/// may read once writing is done.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

template <typename Char>
class PackedStrings {
 public:
  using View = std::basic_string_view<Char>;

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }

  View operator[](std::size_t i) const {
    const std::size_t start = starts_[i];
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : chars_.size() - 1;
    return View(chars_.data() + start, end - start);
  }

  void push_back(View text) {
    starts_.push_back(chars_.size());
    chars_.append(text);
    chars_.push_back(Char{});
  }

  /// Starts a new entry: the caller appends its text to the returned buffer,
  /// then calls `end_entry`. Spares building the text elsewhere first.
  std::basic_string<Char>& begin_entry() {
    starts_.push_back(chars_.size());
    return chars_;
  }
  /// Ends the entry begun by `begin_entry`.
  void end_entry() { chars_.push_back(Char{}); }

  void reserve(std::size_t entries, std::size_t chars) {
    starts_.reserve(entries);
    chars_.reserve(chars);
  }

  /// Calls `f(data, bytes)` for each buffer's reserved room, for one who
  /// would tell the system how that memory is to be used.
  template <typename F>
  void for_each_buffer(F f) {
    f(static_cast<void*>(chars_.data()), chars_.capacity() * sizeof(Char));
    f(static_cast<void*>(starts_.data()), starts_.capacity() * sizeof(std::size_t));
  }

 private:
  std::basic_string<Char> chars_;
  std::vector<std::size_t> starts_;
};

/// UTF-8 texts of a run (display paths), in list order.
using TextList = PackedStrings<char>;

}  // namespace quenvale
