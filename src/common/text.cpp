#include "common/text.hpp"

#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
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
    // ASCII, the common case, eight bytes at a time.
    std::uint64_t word;
    if (length - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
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

void append_utf16_as_utf8(std::string& out, std::u16string_view units) {
  if (units.empty()) return;
  // Each unit takes at most three bytes: a pair takes four for two units, and
  // an unpaired surrogate becomes the three bytes of U+FFFD.
  const std::size_t start = out.size();
  out.resize(start + 3 * units.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + start, static_cast<int32_t>(3 * units.size()), &length,
                     units.data(), static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? start + static_cast<std::size_t>(length) : start);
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

void append_lower(std::string& out, std::string_view text) {
  // In ASCII the full mapping is A-Z to a-z and nothing else: no context, no
  // change of length. Most names are ASCII, and ICU costs far more.
  if (is_ascii(text)) {
    append_ascii_lower(out, text);
    return;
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
  if (map == nullptr) {
    out.append(text);
    return;
  }
  const std::size_t start = out.size();
  std::size_t room = text.size() + text.size() / 2 + 4;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + room);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(room),
                                                text.data(), length_of(text), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      room = static_cast<std::size_t>(needed);
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(start + static_cast<std::size_t>(needed));
    return;
  }
  out.resize(start);
  out.append(text);
}

}  // namespace quenvale
