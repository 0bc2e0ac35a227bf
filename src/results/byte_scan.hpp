#pragma once
/// Finding the first byte that a file layout treats specially, eight bytes at
/// a time: fields are mostly plain, and a lookup per byte would cost more than
/// writing them. Pure functions, safe from any thread.

#include <cstddef>
#include <string_view>

namespace quenvale {

/// The position of the first ',', '"', CR or LF in `text` (the bytes that make
/// a CSV field quoted), or its size when there is none.
std::size_t find_csv_special(std::string_view text);

/// The position of the first '"', '\\' or byte below 0x20 in `text` (the bytes
/// a JSON string cannot hold raw), or its size when there is none.
std::size_t find_json_special(std::string_view text);

}  // namespace quenvale
