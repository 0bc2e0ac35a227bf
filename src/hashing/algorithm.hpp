#pragma once
/// The catalogue of the thirteen digest algorithms: menu numbers, display
/// names, digest lengths, and the one text form of a digest.
///
/// Constant and safe from any thread; the digest code lives in
/// digest_state.hpp, so that the dialogue compiles no digest library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

/// Every algorithm, in menu order.
inline constexpr std::array<HashAlgorithm, ALGORITHM_COUNT> ALL_ALGORITHMS = {
    HashAlgorithm::Md5,      HashAlgorithm::Sha1,     HashAlgorithm::Sha224,
    HashAlgorithm::Sha256,   HashAlgorithm::Sha384,   HashAlgorithm::Sha512,
    HashAlgorithm::Sha3_224, HashAlgorithm::Sha3_256, HashAlgorithm::Sha3_384,
    HashAlgorithm::Sha3_512, HashAlgorithm::Blake2b,  HashAlgorithm::Blake2s,
    HashAlgorithm::Blake3,
};

/// The algorithm a menu answer names: 1 is MD5 and 13 is BLAKE3; no value
/// for any other number.
std::optional<HashAlgorithm> algorithm_with_menu_number(std::uint32_t number);

std::string_view display_name(HashAlgorithm algorithm);
/// Digest length in bytes.
std::size_t digest_length(HashAlgorithm algorithm);
/// Bytes that the digests of `algorithms` take end to end.
std::size_t digests_size(std::span<const HashAlgorithm> algorithms);

/// The longest digest of the catalogue, in bytes.
inline constexpr std::size_t MAX_DIGEST_LENGTH = 64;

/// Two characters per byte from "0123456789abcdef", high nibble first, into
/// `out`, which has room for 2 * bytes.size() characters.
void write_lower_hex(std::span<const std::byte> bytes, char* out);

// For tests and benchmarks:

/// `write_lower_hex` into a new string.
std::string to_lower_hex(std::span<const std::byte> bytes);

}  // namespace quenvale
