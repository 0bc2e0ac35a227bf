#include "results/byte_scan.hpp"

#include <cstdint>
#include <cstring>

namespace quenvale {

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;

// Non-zero exactly when some byte of `word` is below `limit` (at most 0x80): a
// borrow can only start at such a byte.
constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned char limit) {
  return (word - ONES * limit) & ~word & HIGH_BITS;
}
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  return bytes_below(word ^ (ONES * c), 1);
}

// Skips the words with no byte of interest, then finds the byte itself.
template <typename WordHas, typename ByteIs>
std::size_t find_first(std::string_view text, WordHas word_has, ByteIs byte_is) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word_has(word)) break;
  }
  for (; at < text.size(); ++at) {
    if (byte_is(static_cast<unsigned char>(text[at]))) return at;
  }
  return text.size();
}

}  // namespace

std::size_t find_csv_special(std::string_view text) {
  return find_first(
      text,
      [](std::uint64_t w) {
        return (bytes_equal(w, ',') | bytes_equal(w, '"') | bytes_equal(w, '\r') |
                bytes_equal(w, '\n')) != 0;
      },
      [](unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
}

std::size_t find_json_special(std::string_view text) {
  return find_first(
      text,
      [](std::uint64_t w) {
        return (bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\')) != 0;
      },
      [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

}  // namespace quenvale
