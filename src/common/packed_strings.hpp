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

#include "platform/platform.hpp"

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
  View front() const { return (*this)[0]; }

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

 private:
  std::basic_string<Char> chars_;
  std::vector<std::size_t> starts_;
};

/// Full native paths of a run, in list order. A list made by a listing gives
/// the size of the typed part that all its entries begin with (the path the
/// user typed); what follows it in each entry is listed names, which the
/// system takes verbatim (see `platform::PathView`). A list made without one
/// holds paths typed whole.
class PathList : public PackedStrings<platform::NativeChar> {
 public:
  PathList() = default;
  explicit PathList(std::size_t typed_size) : typed_size_(typed_size) {}

  std::size_t typed_size() const { return typed_size_; }

  /// Entry `i` as a path the system can take without a copy.
  platform::PathView path(std::size_t i) const {
    return platform::PathView::terminated((*this)[i], typed_size_);
  }

 private:
  std::size_t typed_size_ = platform::NativeView::npos;
};

/// UTF-8 texts of a run (display paths), in list order.
using TextList = PackedStrings<char>;

}  // namespace quenvale
