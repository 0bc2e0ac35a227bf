#pragma once
/// Unicode text helpers over UTF-8 byte strings (ICU underneath).
///
/// All functions are pure and safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace quenvale {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// UTF-16 `units` appended to `out` as UTF-8, every unpaired surrogate as U+FFFD.
void append_utf16_as_utf8(std::string& out, std::u16string_view units);

/// `text` without White_Space characters at either end. REQUIRES: valid UTF-8.
std::string_view trim_white_space(std::string_view text);

/// True when every code unit of `text` is ASCII (below 0x80), whatever its width.
template <typename Char>
bool is_ascii(std::basic_string_view<Char> text) {
  using Unit = std::make_unsigned_t<Char>;
  Unit high = 0;
  for (const Char c : text) high |= static_cast<Unit>(c);
  return high < 0x80;
}
inline bool is_ascii(std::string_view text) { return is_ascii<char>(text); }

/// ASCII `text` lower-cased (A-Z to a-z, nothing else) and appended to `out`
/// as bytes: in ASCII this is the full Unicode mapping. REQUIRES: is_ascii(text).
template <typename Char>
void append_ascii_lower(std::string& out, std::basic_string_view<Char> text) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* lowered = out.data() + start;
  for (const Char c : text) {
    const char byte = static_cast<char>(c);
    *lowered++ = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
  }
}

/// Full Unicode default lower-case mapping (root locale; final sigma, U+0130),
/// appended to `out`. Plain ASCII text takes a fast path with the same result.
/// REQUIRES: valid UTF-8.
void append_lower(std::string& out, std::string_view text);

/// `append_lower` into a new string.
inline std::string to_lower(std::string_view text) {
  std::string lowered;
  append_lower(lowered, text);
  return lowered;
}

}  // namespace quenvale
