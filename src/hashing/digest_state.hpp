#pragma once
/// The running digest of one algorithm over one message.
///
/// A `DigestState` belongs to one thread from `create` to `finalize`. Feeding
/// it cannot fail; finishing can, when the digest library refuses (see
/// `failure`), and the caller then reports an error instead of a digest.

#include <cstddef>
#include <span>
#include <string>

#include <blake3.h>
#include <openssl/types.h>

#include "hashing/algorithm.hpp"

namespace quenvale {

/// The running digest of one algorithm over one message, fed in pieces of any
/// length. Move-only; after `finalize`, `restart` makes it ready for the next
/// message. MD5 to BLAKE2s run on OpenSSL, BLAKE3 on its own single-threaded
/// C implementation.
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
  bool finalize(std::span<std::byte> out);

  /// Starts over on a new, empty message, as a fresh state would, but without
  /// the library's setting up and tearing down, which costs more than
  /// hashing a small file. REQUIRES: not moved from.
  void restart();

  /// Why the digest library failed, or empty. With fixed parameters it fails
  /// only when it cannot allocate or is configured to refuse the algorithm.
  const std::string& failure() const { return failure_; }

  // For tests and benchmarks:

  /// The digest of everything absorbed, by `to_lower_hex`; empty when the
  /// digest library failed (see `failure`). REQUIRES: not moved from or finished.
  std::string finalize_hex() &&;

 private:
  explicit DigestState(HashAlgorithm algorithm);
  void take(DigestState& other);  // REQUIRES: same algorithm, nothing held
  void release();
  bool is_blake3() const { return algorithm_info(algorithm_).engine == DigestEngine::Blake3; }

  HashAlgorithm algorithm_;
  std::string failure_;
  union {
    EVP_MD_CTX* evp_;        // every algorithm but BLAKE3; null once moved from
    blake3_hasher blake3_;
  };
};

}  // namespace quenvale
