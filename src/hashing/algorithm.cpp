/*
 * Turns menu numbers into algorithms, totals digest lengths and writes bytes as hex, keeping no
 * state between calls.
 */
#include "hashing/algorithm.hpp"

namespace quenvale {

std::optional<HashAlgorithm> algorithm_with_menu_number(std::uint32_t number) {
  // Zero is refused before the subtraction, which would wrap it far past the table.
  if (number < 1 || number > ALGORITHM_COUNT) return std::nullopt;
  return static_cast<HashAlgorithm>(number - 1);
}

std::size_t digests_size(std::span<const HashAlgorithm> algorithms) {
  std::size_t size = 0;
  for (const HashAlgorithm algorithm : algorithms) size += digest_length(algorithm);
  return size;
}

void write_lower_hex(std::span<const std::byte> bytes, char* out) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (std::byte b : bytes) {
    // 0xa5 gives 'a' (10), then '5'.
    const auto value = std::to_integer<unsigned>(b);
    *out++ = DIGITS[value >> 4];
    *out++ = DIGITS[value & 0x0f];
  }
}

std::string to_lower_hex(std::span<const std::byte> bytes) {
  // Sized in full first, since write_lower_hex never grows its output.
  std::string hex(bytes.size() * 2, '\0');
  write_lower_hex(bytes, hex.data());
  return hex;
}

}  // namespace quenvale
