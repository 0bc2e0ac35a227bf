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

#include <blake3.h>
#include <openssl/types.h>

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

std::string_view display_name(HashAlgorithm algorithm);
/// Digest length in bytes.
std::size_t digest_length(HashAlgorithm algorithm);

/// One finished digest.
struct DigestResult {
  HashAlgorithm algorithm;
  std::string hex;  // lower-case hexadecimal
  friend bool operator==(const DigestResult&, const DigestResult&) = default;
};

/// The longest digest of the catalogue, in bytes.
inline constexpr std::size_t MAX_DIGEST_LENGTH = 64;

/// Two characters per byte from "0123456789abcdef", high nibble first.
std::string to_lower_hex(std::span<const std::byte> bytes);
/// The same into `out`, which has room for 2 * bytes.size() characters.
void write_lower_hex(std::span<const std::byte> bytes, char* out);

/// The running digest of one algorithm over one message, fed in pieces of any
/// length. Move-only; `finalize_hex` consumes it. MD5 to BLAKE2s run on
/// OpenSSL, BLAKE3 on its own single-threaded C implementation.
class DigestState {
 public:
  static DigestState create(HashAlgorithm algorithm);

  DigestState(DigestState&& other) noexcept;
  DigestState& operator=(DigestState&& other) noexcept;
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;
  ~DigestState();

  HashAlgorithm algorithm() const { return algorithm_; }

  /// Absorbs the next piece of the message. REQUIRES: not moved from or finished.
  void update(std::span<const std::byte> bytes);

  /// Writes the digest of everything absorbed to `out`, `digest_length` bytes.
  /// False when the digest library failed (see `failure`).
  /// REQUIRES: not moved from or finished; out.size() == digest_length.
  bool finalize(std::span<std::byte> out) &&;

  /// The digest of everything absorbed, by `to_lower_hex`; empty when the
  /// digest library failed (see `failure`). REQUIRES: not moved from or finished.
  std::string finalize_hex() &&;

  /// Why the digest library failed, or empty. With fixed parameters it fails
  /// only when it cannot allocate or is configured to refuse the algorithm.
  const std::string& failure() const { return failure_; }

 private:
  explicit DigestState(HashAlgorithm algorithm);
  void take(DigestState& other);  // REQUIRES: same algorithm, nothing held
  void release();
  bool is_blake3() const { return algorithm_ == HashAlgorithm::Blake3; }

  HashAlgorithm algorithm_;
  std::string failure_;
  union {
    EVP_MD_CTX* evp_;        // every algorithm but BLAKE3; null once moved from
    blake3_hasher blake3_;
  };
};

}  // namespace quenvale
