#pragma once
/// The catalogue of the digest algorithms: menu numbers, display names, digest
/// lengths, how each is computed, and the one text form of a digest.
///
/// Constant and safe from any thread; the digest code lives in
/// digest_state.hpp, so that the dialogue compiles no digest library.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenvale {

/// How an algorithm's digest is computed.
enum class DigestEngine : std::uint8_t {
  OpenSsl,  // OpenSSL's EVP interface, under the row's engine name
  Blake3,   // the BLAKE3 C implementation
};

/// The catalogue, one row per algorithm in menu order (menu number = position
/// + 1): enumerator, display name, digest length in bytes, engine, the
/// engine's name for it, and the other names that checksum lists give it
/// (tags and file-name stems, blank-separated; case, "-" and "_" aside, the
/// display name is always one). A new algorithm is a new row; everything that
/// lists, names, sizes or computes algorithms reads this table.
#define QUENVALE_ALGORITHM_ROWS(ROW)                                                  \
  ROW(Md5, "MD5", 16, DigestEngine::OpenSsl, "MD5", "")                               \
  ROW(Sha1, "SHA-1", 20, DigestEngine::OpenSsl, "SHA1", "")                           \
  ROW(Sha224, "SHA-224", 28, DigestEngine::OpenSsl, "SHA224", "SHA2-224")             \
  ROW(Sha256, "SHA-256", 32, DigestEngine::OpenSsl, "SHA256", "SHA2-256")             \
  ROW(Sha384, "SHA-384", 48, DigestEngine::OpenSsl, "SHA384", "SHA2-384")             \
  ROW(Sha512, "SHA-512", 64, DigestEngine::OpenSsl, "SHA512", "SHA2-512")             \
  ROW(Sha3_224, "SHA3-224", 28, DigestEngine::OpenSsl, "SHA3-224", "")                \
  ROW(Sha3_256, "SHA3-256", 32, DigestEngine::OpenSsl, "SHA3-256", "")                \
  ROW(Sha3_384, "SHA3-384", 48, DigestEngine::OpenSsl, "SHA3-384", "")                \
  ROW(Sha3_512, "SHA3-512", 64, DigestEngine::OpenSsl, "SHA3-512", "")                \
  ROW(Blake2b, "BLAKE2b", 64, DigestEngine::OpenSsl, "BLAKE2B-512", "BLAKE2b-512 B2") \
  ROW(Blake2s, "BLAKE2s", 32, DigestEngine::OpenSsl, "BLAKE2S-256", "BLAKE2s-256")    \
  ROW(Blake3, "BLAKE3", 32, DigestEngine::Blake3, "", "B3")

/// Value = menu number - 1, in menu order.
enum class HashAlgorithm : std::uint8_t {
#define QUENVALE_ENUMERATOR(name, ...) name,
  QUENVALE_ALGORITHM_ROWS(QUENVALE_ENUMERATOR)
#undef QUENVALE_ENUMERATOR
};

/// One row of the catalogue.
struct AlgorithmInfo {
  HashAlgorithm algorithm;
  std::string_view display_name;
  std::size_t digest_length;  // bytes
  DigestEngine engine;
  std::string_view engine_name;  // the name the engine knows it by
  std::string_view list_names;   // other names in checksum lists, blank-separated
};

/// Every row, in menu order.
inline constexpr AlgorithmInfo ALGORITHM_TABLE[] = {
#define QUENVALE_INFO(name, display, length, engine, engine_name, list_names) \
  {HashAlgorithm::name, display, length, engine, engine_name, list_names},
    QUENVALE_ALGORITHM_ROWS(QUENVALE_INFO)
#undef QUENVALE_INFO
};

inline constexpr std::size_t ALGORITHM_COUNT = std::size(ALGORITHM_TABLE);

/// Every algorithm, in menu order.
inline constexpr std::array<HashAlgorithm, ALGORITHM_COUNT> ALL_ALGORITHMS = [] {
  std::array<HashAlgorithm, ALGORITHM_COUNT> all{};
  for (std::size_t i = 0; i < ALGORITHM_COUNT; ++i) all[i] = ALGORITHM_TABLE[i].algorithm;
  return all;
}();

/// The longest digest of the catalogue, in bytes.
inline constexpr std::size_t MAX_DIGEST_LENGTH = [] {
  std::size_t longest = 0;
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) longest = std::max(longest, row.digest_length);
  return longest;
}();

/// The row of `algorithm`.
constexpr const AlgorithmInfo& algorithm_info(HashAlgorithm algorithm) {
  return ALGORITHM_TABLE[static_cast<std::size_t>(algorithm)];
}

/// The algorithm a menu answer names: 1 is MD5 and 13 is BLAKE3; no value
/// for any other number.
std::optional<HashAlgorithm> algorithm_with_menu_number(std::uint32_t number);

constexpr std::string_view display_name(HashAlgorithm algorithm) {
  return algorithm_info(algorithm).display_name;
}
/// Digest length in bytes.
constexpr std::size_t digest_length(HashAlgorithm algorithm) {
  return algorithm_info(algorithm).digest_length;
}
/// Bytes that the digests of `algorithms` take end to end.
std::size_t digests_size(std::span<const HashAlgorithm> algorithms);

/// Two characters per byte from "0123456789abcdef", high nibble first, into
/// `out`, which has room for 2 * bytes.size() characters.
void write_lower_hex(std::span<const std::byte> bytes, char* out);

// For tests and benchmarks:

/// `write_lower_hex` into a new string.
std::string to_lower_hex(std::span<const std::byte> bytes);

}  // namespace quenvale
