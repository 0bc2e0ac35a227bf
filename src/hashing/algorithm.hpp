#pragma once
/// The catalogue of the digest algorithms: menu numbers, display names, digest
/// lengths, how each is computed, the names checksum lists give them, and the
/// queries on that table (by name, by a list's file name, by digest length);
/// sets of algorithms; and a digest's text form, written and read.
///
/// Constant and pure, safe from any thread; the digest code lives in
/// digest_state.hpp, so that the dialogue compiles no digest library.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale {

/// How an algorithm's digest is computed.
enum class DigestEngine : std::uint8_t {
  OpenSsl,  // OpenSSL's EVP interface, under the row's engine name
  Blake3,   // the BLAKE3 C implementation
};

/// The catalogue, one row per algorithm in menu order (menu number = position
/// + 1): enumerator, display name, digest length in bytes, engine, the
/// engine's name for it, and the other names that checksum lists give it
/// (blank-separated; case, "-" and "_" aside, the display name is always one).
/// The list names are how other tools' lists are read: a BSD line's tag
/// ("SHA256 (a) = ..."), and the stem of a GNU list's file name ("B3SUMS",
/// "x.sha512") for the lines that do not say their algorithm.
///
/// A new algorithm is a new row at the end, so that the menu numbers users
/// know stay as they are; everything that lists, names, sizes or computes
/// algorithms reads this table.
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

/// The algorithm whose display name is exactly `name` ("SHA3-256"), as
/// Quenvale's own lists write it.
std::optional<HashAlgorithm> algorithm_with_display_name(std::string_view name);

/// The algorithm a name stands for: a display name ("SHA3-256") or a list
/// name of the catalogue ("SHA256", "b3"), case, "-" and "_" aside.
std::optional<HashAlgorithm> algorithm_named(std::string_view name);

/// The algorithm a checksum list's file name points to: SHA256SUMS, B3SUMS,
/// sha1sum.txt, *.sha512, *.md5, *.b3 and the like. No value for any other.
std::optional<HashAlgorithm> algorithm_of_list_name(std::string_view file_name);

/// The algorithms whose digest has `bytes` bytes, in menu order.
std::vector<HashAlgorithm> algorithms_of_length(std::size_t bytes);

/// Algorithms as bits, one per row of the catalogue: small enough to stand
/// beside each of millions of records. Listed and named in menu order.
class AlgorithmSet {
 public:
  constexpr AlgorithmSet() = default;
  constexpr explicit AlgorithmSet(HashAlgorithm algorithm) : bits_(bit(algorithm)) {}
  explicit AlgorithmSet(std::span<const HashAlgorithm> algorithms) {
    for (const HashAlgorithm algorithm : algorithms) insert(algorithm);
  }
  /// Every algorithm of the catalogue.
  static constexpr AlgorithmSet all() {
    AlgorithmSet set;
    set.bits_ = (std::uint32_t{1} << ALGORITHM_COUNT) - 1;
    return set;
  }

  constexpr void insert(HashAlgorithm algorithm) { bits_ |= bit(algorithm); }
  constexpr bool contains(HashAlgorithm algorithm) const { return (bits_ & bit(algorithm)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }

  constexpr AlgorithmSet& operator|=(AlgorithmSet other) {
    bits_ |= other.bits_;
    return *this;
  }
  friend constexpr AlgorithmSet operator|(AlgorithmSet a, AlgorithmSet b) { return a |= b; }
  friend constexpr bool operator==(AlgorithmSet, AlgorithmSet) = default;

  /// The algorithms, in menu order.
  std::vector<HashAlgorithm> algorithms() const;

  /// Their display names in menu order, ", " between two of them and
  /// `before_last` before the last: "SHA-256, BLAKE3"; with " ou ", as a
  /// choice is offered, "SHA-256, SHA3-256 ou BLAKE3".
  std::string names(std::string_view before_last = ", ") const;

 private:
  static constexpr std::uint32_t bit(HashAlgorithm algorithm) {
    return std::uint32_t{1} << static_cast<unsigned>(algorithm);
  }
  std::uint32_t bits_ = 0;
};
static_assert(ALGORITHM_COUNT < 32, "one bit per algorithm");

/// Two characters per byte from "0123456789abcdef", high nibble first, into
/// `out`, which has room for 2 * bytes.size() characters.
void write_lower_hex(std::span<const std::byte> bytes, char* out);

/// `hex` (either case) as bytes into `out`; false unless it is all hex
/// digits and exactly fills `out`.
bool parse_hex(std::string_view hex, std::span<std::byte> out);

/// How many hex digits (either case) `text` begins with.
std::size_t leading_hex_digits(std::string_view text);

// For tests and benchmarks:

/// `write_lower_hex` into a new string.
std::string to_lower_hex(std::span<const std::byte> bytes);

}  // namespace quenvale
