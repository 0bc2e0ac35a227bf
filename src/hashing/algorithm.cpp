#include "hashing/algorithm.hpp"

#include <algorithm>

namespace quenvale {

namespace {

constexpr std::size_t index_of(HashAlgorithm algorithm) {
  return static_cast<std::size_t>(algorithm);
}

constexpr std::array<std::string_view, ALGORITHM_COUNT> DISPLAY_NAMES = {
    "MD5",      "SHA-1",    "SHA-224",  "SHA-256",  "SHA-384", "SHA-512", "SHA3-224",
    "SHA3-256", "SHA3-384", "SHA3-512", "BLAKE2b",  "BLAKE2s", "BLAKE3",
};

constexpr std::array<std::size_t, ALGORITHM_COUNT> DIGEST_LENGTHS = {
    16, 20, 28, 32, 48, 64, 28, 32, 48, 64, 64, 32, 32,
};
static_assert(*std::max_element(DIGEST_LENGTHS.begin(), DIGEST_LENGTHS.end()) == MAX_DIGEST_LENGTH);

}  // namespace

std::optional<HashAlgorithm> algorithm_with_menu_number(std::uint32_t number) {
  if (number < 1 || number > ALGORITHM_COUNT) return std::nullopt;
  return static_cast<HashAlgorithm>(number - 1);
}

std::string_view display_name(HashAlgorithm algorithm) {
  return DISPLAY_NAMES[index_of(algorithm)];
}

std::size_t digest_length(HashAlgorithm algorithm) {
  return DIGEST_LENGTHS[index_of(algorithm)];
}

std::size_t digests_size(std::span<const HashAlgorithm> algorithms) {
  std::size_t size = 0;
  for (const HashAlgorithm algorithm : algorithms) size += digest_length(algorithm);
  return size;
}

void write_lower_hex(std::span<const std::byte> bytes, char* out) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (std::byte b : bytes) {
    const auto value = std::to_integer<unsigned>(b);
    *out++ = DIGITS[value >> 4];
    *out++ = DIGITS[value & 0x0f];
  }
}

std::string to_lower_hex(std::span<const std::byte> bytes) {
  std::string hex(bytes.size() * 2, '\0');
  write_lower_hex(bytes, hex.data());
  return hex;
}

}  // namespace quenvale
