#pragma once
/// The running digest of one algorithm over one message.
///
/// A `DigestState` belongs to one thread from `create` to `finalize`. Feeding
/// it reports nothing: should the digest library refuse a piece, the state
/// records why (see `failure`), absorbs nothing more, and `finalize` then
/// fails, so the caller reports an error instead of a wrong digest.

#include <cstddef>
#include <span>
#include <string>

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

  /// Absorbs the next piece of the message; a refusal of the library is kept
  /// for `finalize`. REQUIRES: not moved from or finished.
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

  // The digest library's state, held in place but opaque, so that no user of
  // this header compiles the libraries' declarations: a blake3_hasher for
  // BLAKE3, an EVP_MD_CTX pointer (null once moved from) for the others.
  // digest_state.cpp checks that both fit.
  static constexpr std::size_t ENGINE_STATE_SIZE = 1912;
  static constexpr std::size_t ENGINE_STATE_ALIGNMENT = 8;

  HashAlgorithm algorithm_;
  std::string failure_;
  alignas(ENGINE_STATE_ALIGNMENT) std::byte engine_state_[ENGINE_STATE_SIZE];
};

/// Has the BLAKE3 library detect the processor's features now, once per
/// process, so that threads that call it at once later only read them. A
/// BLAKE3 `DigestState` does this itself; code that calls the library's inner
/// functions (blake3_tree.cpp) calls it before any thread does.
void detect_blake3_features_once();

}  // namespace quenvale
