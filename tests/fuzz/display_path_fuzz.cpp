// Display paths and sort keys of arbitrary byte paths: never a crash, always
// UTF-8, the relative form of a path built below a base shows exactly what
// lies below it, and the sort key is ICU's full lower-casing of the path's
// lossy UTF-8 (computed here straight against ICU, so any fast path of the
// program's own is held to it on every input).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;

namespace {

std::vector<std::string_view> nonempty_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t slash = text.find('/');
    if (const auto piece = text.substr(0, slash); !piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) return pieces;
    text.remove_prefix(slash + 1);
  }
}

// What the relative form must show for the part of a path below its base.
std::string expected_relative(std::string_view below) {
  std::string joined;
  for (const std::string_view piece : nonempty_pieces(below)) {
    if (!joined.empty()) joined.push_back('/');
    joined.append(piece);
  }
  std::string text = icu_lossy_utf8(joined);
  // Only the system's separators become "/": on Linux a backslash is a
  // character of the name and stays.
  for (char& c : text) {
    if (platform::is_separator(static_cast<platform::NativeChar>(c))) c = '/';
  }
  if (text.find('/') != std::string::npos && text.front() != '/') text.insert(0, 1, '/');
  return text;
}

// What the name form must show: the last component when it is a name.
std::string expected_name(std::string_view full) {
  const std::size_t slash = full.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? full : full.substr(slash + 1);
  const bool ordinary = !last.empty() && last != "." && last != "..";
  return icu_lossy_utf8(ordinary ? last : full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto mode = static_cast<InputMode>(input.ConsumeIntegralInRange<int>(0, 2));
  const bool show_relative = input.ConsumeBool();
  const std::string base = input.ConsumeRandomLengthString();
  const std::string below = input.ConsumeRemainingBytesAsString();
  const std::string full = base + "/" + below;

  for (const std::string& path : {full, base, below}) {
    const std::string shown = display_path(path, mode, show_relative, base);
    expect(is_valid_utf8(shown), "display path is not UTF-8");
    expect(path_sort_key(path) == icu_lower_utf8(icu_lossy_utf8(path)),
           "path_sort_key is not ICU's lower-casing of the lossy path");
  }

  const std::string shown = display_path(full, mode, show_relative, base);
  if (mode == InputMode::Recursive && show_relative) {
    // The program never has an empty base: an empty path is refused when typed.
    if (!base.empty() && !nonempty_pieces(below).empty()) {
      expect(shown == expected_relative(below), "relative display path");
    }
  } else {
    expect(shown == expected_name(full), "name display path");
  }
  return 0;
}
