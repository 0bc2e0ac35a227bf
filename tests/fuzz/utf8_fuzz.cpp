// UTF-8 checking, lossy conversion, trimming and lower-casing on arbitrary
// bytes, each measured against ICU's own conversion and case mapping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "fuzz_support.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = icu_strict_utf16(bytes).has_value();
  expect(is_valid_utf8(bytes) == valid, "is_valid_utf8 disagrees with ICU");

  const std::string lossy = lossy_utf8(bytes);
  expect(lossy == icu_lossy_utf8(bytes), "lossy_utf8 disagrees with ICU");
  expect(is_valid_utf8(lossy), "lossy_utf8 gave ill-formed text");
  if (valid) expect(lossy == bytes, "lossy_utf8 changed valid text");

  // Trimming and lower-casing require valid text; the lossy form always is.
  for (const std::string_view text : {std::string_view(lossy), bytes}) {
    if (!is_valid_utf8(text)) continue;
    const std::string_view trimmed = trim_white_space(text);
    expect(trimmed.data() >= text.data() &&
               trimmed.data() + trimmed.size() <= text.data() + text.size(),
           "trim_white_space left its input");
    expect(trimmed == icu_trim(text), "trim_white_space disagrees with ICU");
    expect(to_lower(text) == icu_lower_utf16(text), "to_lower disagrees with ICU");
  }
  return 0;
}
