/*
 * Gives the fuzz targets an aborting check, scratch files and reference text results taken
 * straight from ICU. Conversions whose output length is not known beforehand go through
 * preflighted(), which runs ICU twice; trimming and the UTF-16 lower-casing start with
 * icu_strict_utf16() and end in icu_utf8(). Apart from ill-formed input to icu_strict_utf16(),
 * which is an answer of its own, an ICU failure ends in expect(), so no partial result is handed
 * back. The scratch directory is made on first use and shared by later calls.
 */
#include "fuzz_support.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "results/json_lines.hpp"

namespace quenvale::fuzzing {

namespace fs = std::filesystem;

namespace {

// ICU takes lengths as int32_t, so a text has to stay below 2^31 bytes.
int32_t length_of(std::string_view text) { return static_cast<int32_t>(text.size()); }

// ICU's preflight idiom: ask for the length, then fill a buffer of that size.
template <typename Char, typename Convert>
std::basic_string<Char> preflighted(Convert convert) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = convert(nullptr, 0, &status);
  // The overflow status is the normal outcome of asking with no buffer, yet U_FAILURE counts it as
  // a failure, so it is let through by name.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    expect(false, u_errorName(status));
  }
  std::basic_string<Char> out(static_cast<std::size_t>(needed), Char{});
  // ICU functions return at once when the status they are given already holds a failure, so
  // without this reset the second call would write nothing.
  status = U_ZERO_ERROR;
  convert(out.data(), needed, &status);
  expect(U_SUCCESS(status), u_errorName(status));
  return out;
}

}  // namespace

void expect(bool condition, std::string_view what) {
  if (condition) return;
  // The precision bounds the print, since a string_view need not end in NUL.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const fs::path& scratch_directory() {
  static const fs::path directory = [] {
    // mkdtemp overwrites the six X's in place, so this has to be a writable string; afterwards it
    // holds the real name.
    std::string pattern = (fs::temp_directory_path() / "quenvale-fuzz-XXXXXX").string();
    expect(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch_directory(), ignored);
    });
    return fs::path(pattern);
  }();
  return directory;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a write that fails only then is caught by the check
  // below.
  out.close();
  expect(static_cast<bool>(out), "write a scratch file");
}

// Appends to `records` without clearing it, and records passed on before a failed read stay there.
// Each call overwrites the same file.
Status read_back_temp_file(std::string_view contents, std::vector<TempRecordOwned>& records) {
  static const fs::path path = scratch_directory() / "records.json";
  write_file(path, contents);
  auto file = platform::File::open_read(path);
  expect(file.has_value(), "open the scratch file");
  return read_temp_records(*file, [&](const TempRecordOwned& record) -> Status {
    records.push_back(record);
    return {};
  });
}

std::optional<std::u16string> icu_strict_utf16(std::string_view bytes) {
  // Never more UTF-16 units than UTF-8 bytes, so one call does it.
  std::u16string out(bytes.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                length_of(bytes), &status);
  // Only this status means "not UTF-8"; other failures stop the run. On success the buffer is cut
  // to the units written, so the two bytes of "é" leave one.
  if (status == U_INVALID_CHAR_FOUND) return std::nullopt;
  expect(U_SUCCESS(status), u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string icu_utf8(std::u16string_view text) {
  return preflighted<char>([&](char* out, int32_t capacity, UErrorCode* status) {
    int32_t length = 0;
    u_strToUTF8(out, capacity, &length, text.data(), static_cast<int32_t>(text.size()), status);
    return length;
  });
}

std::string icu_lossy_utf8(std::string_view bytes) {
  const std::u16string utf16 =
      preflighted<char16_t>([&](char16_t* out, int32_t capacity, UErrorCode* status) {
        int32_t length = 0;
        // With the substitution the UTF-16 is well-formed, as icu_utf8() requires.
        u_strFromUTF8WithSub(out, capacity, &length, bytes.data(), length_of(bytes), 0xFFFD,
                             nullptr, status);
        return length;
      });
  return icu_utf8(utf16);
}

std::string icu_lower_utf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  expect(U_SUCCESS(status), "ucasemap_open");
  return preflighted<char>([&](char* out, int32_t capacity, UErrorCode* status) {
    return ucasemap_utf8ToLower(map.get(), out, capacity, text.data(), length_of(text), status);
  });
}

std::string icu_lower_utf16(std::string_view text) {
  const std::optional<std::u16string> utf16 = icu_strict_utf16(text);
  expect(utf16.has_value(), "icu_lower_utf16 wants valid UTF-8");
  const std::u16string lowered =
      preflighted<char16_t>([&](char16_t* out, int32_t capacity, UErrorCode* status) {
        // Lower-casing can lengthen the text: "İ" is one unit and becomes two, so the size has to
        // come from the preflight.
        return u_strToLower(out, capacity, utf16->data(), static_cast<int32_t>(utf16->size()), "",
                            status);
      });
  return icu_utf8(lowered);
}

std::string icu_trim(std::string_view text) {
  const std::optional<std::u16string> utf16 = icu_strict_utf16(text);
  expect(utf16.has_value(), "icu_trim wants valid UTF-8");
  const int32_t length = static_cast<int32_t>(utf16->size());
  int32_t begin = 0;
  while (begin < length) {
    // U16_NEXT moves `next` over a whole code point, one or two units, and `begin` follows only if
    // that was white space.
    int32_t next = begin;
    UChar32 c;
    U16_NEXT(utf16->data(), next, length, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  // Bounded by `begin`, so text of nothing but white space skips this loop and gives an empty
  // result.
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U16_PREV(utf16->data(), begin, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return icu_utf8(std::u16string_view(*utf16).substr(begin, end - begin));
}

}  // namespace quenvale::fuzzing
