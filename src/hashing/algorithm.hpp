#pragma once
/// The thirteen digest algorithms, their names, and one running digest state.
///
/// The catalogue is constant. A `DigestState` belongs to one thread from
/// `create` to `finalize_hex`; no operation here can fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quenvale {

/// Value = menu number - 1, in menu order.
enum class HashAlgorithm : std::uint8_t {
  Md5, Sha1, Sha224, Sha256, Sha384, Sha512,
  Sha3_224, Sha3_256, Sha3_384, Sha3_512,
  Blake2b, Blake2s, Blake3,
};

inline constexpr std::size_t ALGORITHM_COUNT = 13;

std::string_view display_name(HashAlgorithm algorithm);
/// Digest length in bytes.
std::size_t digest_length(HashAlgorithm algorithm);

/// One finished digest.
struct DigestResult {
  HashAlgorithm algorithm;
  std::string hex;  // lower-case hexadecimal
  friend bool operator==(const DigestResult&, const DigestResult&) = default;
};

/// Two characters per byte from "0123456789abcdef", high nibble first.
std::string to_lower_hex(std::span<const std::byte> bytes);

// DigestState: declared in this header by the hashing module
// (create / update / finalize_hex).

}  // namespace quenvale
