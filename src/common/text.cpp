#include "common/text.hpp"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

namespace quenvale {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = length_of(bytes);
  for (int32_t i = 0; i < length;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // U8_NEXT consumes one maximal subpart of an ill-formed sequence per step,
  // which is the substitution practice Unicode recommends.
  std::string text;
  text.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = length_of(bytes);
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      text += kReplacement;
    } else {
      text.append(bytes.substr(start, i - start));
    }
  }
  return text;
}

std::string path_text(platform::PathView path) { return platform::native_to_utf8(path.native()); }

bool is_white_space(char32_t code_point) {
  return u_isUWhiteSpace(static_cast<UChar32>(code_point));
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = length_of(text);
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

bool is_ascii(std::string_view text) {
  unsigned char high = 0;
  for (const char c : text) high |= static_cast<unsigned char>(c);
  return high < 0x80;
}

std::string to_lower(std::string_view text) {
  if (text.empty()) return {};
  // In ASCII the full mapping is A-Z to a-z and nothing else: no context, no
  // change of length. Most names are ASCII, and ICU costs far more.
  if (is_ascii(text)) {
    std::string lowered(text);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return lowered;
  }
  // One case map per thread: opening one costs more than mapping a name.
  thread_local const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> cached_map(
      [] {
        UErrorCode opened = U_ZERO_ERROR;
        UCaseMap* map = ucasemap_open("", 0, &opened);
        return U_FAILURE(opened) ? nullptr : map;
      }(),
      &ucasemap_close);
  UCaseMap* map = cached_map.get();
  if (map == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::string lowered(text.size() + text.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t needed =
        ucasemap_utf8ToLower(map, lowered.data(), length_of(lowered), text.data(),
                             length_of(text), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<size_t>(needed), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    lowered.resize(static_cast<size_t>(needed));
    return lowered;
  }
  return std::string(text);
}

}  // namespace quenvale
