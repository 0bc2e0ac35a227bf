#include "hashing/digest_state.hpp"

#include <array>
#include <new>
#include <utility>

#include <blake3.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace quenvale {

namespace {

// With fixed, valid parameters OpenSSL fails only when it cannot allocate or is
// configured to refuse an algorithm (a FIPS-only provider refuses MD5, say).
// The state then stops absorbing and remembers why, so that the caller reports
// an error instead of writing a wrong digest.
std::string openssl_failure_text(std::string_view operation, HashAlgorithm algorithm) {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  ERR_clear_error();
  return fmt::format("Falha interna do OpenSSL em {} ({}): {}", operation, display_name(algorithm),
                     reason != nullptr ? reason : "erro desconhecido");
}

// One fetched implementation, or why it could not be fetched (OpenSSL keeps
// its error queue per thread, so the reason is taken where the fetch ran).
struct FetchedDigest {
  EVP_MD* md = nullptr;
  std::string failure;
};

// Fetching is costly and the implementations never change, so each is fetched
// once per process; the table lives until the process ends.
const FetchedDigest& evp_md(HashAlgorithm algorithm) {
  static const std::array<FetchedDigest, ALGORITHM_COUNT> table = [] {
#ifdef QUENVALE_BUNDLED_OPENSSL
    // The configuration file compiled into a library that came with the
    // program names a folder of the machine that built it; nothing of the
    // user's machine is there.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
    std::array<FetchedDigest, ALGORITHM_COUNT> fetched{};
    for (const AlgorithmInfo& row : ALGORITHM_TABLE) {
      if (row.engine != DigestEngine::OpenSsl) continue;
      FetchedDigest& entry = fetched[static_cast<std::size_t>(row.algorithm)];
      // The names are literals of the table, so each is terminated.
      entry.md = EVP_MD_fetch(nullptr, row.engine_name.data(), nullptr);
      if (entry.md == nullptr) entry.failure = openssl_failure_text("EVP_MD_fetch", row.algorithm);
    }
    return fetched;
  }();
  return table[static_cast<std::size_t>(algorithm)];
}

// The library's state in the header's opaque storage (see digest_state.hpp).
blake3_hasher& blake3_in(std::byte* engine_state) {
  return *std::launder(reinterpret_cast<blake3_hasher*>(engine_state));
}
EVP_MD_CTX*& evp_in(std::byte* engine_state) {
  return *std::launder(reinterpret_cast<EVP_MD_CTX**>(engine_state));
}

}  // namespace

// BLAKE3 detects the processor's features on first use and keeps them in a
// plain global, which threads hashing at once would race on. Detecting them
// once, under this static's guard, leaves the others only reading it.
void detect_blake3_features_once() {
  [[maybe_unused]] static const bool detected = [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    return true;
  }();
}

DigestState::DigestState(HashAlgorithm algorithm) : algorithm_(algorithm) {
  static_assert(sizeof(blake3_hasher) <= ENGINE_STATE_SIZE &&
                alignof(blake3_hasher) <= ENGINE_STATE_ALIGNMENT);
  static_assert(sizeof(EVP_MD_CTX*) <= ENGINE_STATE_SIZE &&
                alignof(EVP_MD_CTX*) <= ENGINE_STATE_ALIGNMENT);
  if (is_blake3()) {
    detect_blake3_features_once();
    blake3_hasher_init(new (engine_state_) blake3_hasher{});
    return;
  }
  EVP_MD_CTX*& evp = *new (engine_state_) EVP_MD_CTX*(nullptr);
  const FetchedDigest& fetched = evp_md(algorithm);
  if (fetched.md == nullptr) {
    failure_ = fetched.failure;
    return;
  }
  evp = EVP_MD_CTX_new();
  if (evp == nullptr) {
    failure_ = openssl_failure_text("EVP_MD_CTX_new", algorithm);
  } else if (EVP_DigestInit_ex2(evp, fetched.md, nullptr) != 1) {
    failure_ = openssl_failure_text("EVP_DigestInit_ex2", algorithm);
  }
}

DigestState DigestState::create(HashAlgorithm algorithm) { return DigestState(algorithm); }

DigestState::DigestState(DigestState&& other) noexcept
    : algorithm_(other.algorithm_), failure_(std::move(other.failure_)) {
  take(other);
}

DigestState& DigestState::operator=(DigestState&& other) noexcept {
  if (this != &other) {
    release();
    algorithm_ = other.algorithm_;
    failure_ = std::move(other.failure_);
    take(other);
  }
  return *this;
}

DigestState::~DigestState() { release(); }

void DigestState::take(DigestState& other) {
  if (is_blake3()) {
    new (engine_state_) blake3_hasher(blake3_in(other.engine_state_));
  } else {
    new (engine_state_) EVP_MD_CTX*(std::exchange(evp_in(other.engine_state_), nullptr));
  }
}

void DigestState::release() {
  if (!is_blake3()) {
    EVP_MD_CTX_free(std::exchange(evp_in(engine_state_), nullptr));  // accepts null
  }
}

void DigestState::update(std::span<const std::byte> bytes) {
  if (is_blake3()) {
    blake3_hasher_update(&blake3_in(engine_state_), bytes.data(), bytes.size());
    return;
  }
  if (!failure_.empty()) return;
  if (EVP_DigestUpdate(evp_in(engine_state_), bytes.data(), bytes.size()) != 1) {
    failure_ = openssl_failure_text("EVP_DigestUpdate", algorithm_);
  }
}

bool DigestState::finalize(std::span<std::byte> out) {
  auto* digest = reinterpret_cast<unsigned char*>(out.data());
  if (is_blake3()) {
    blake3_hasher_finalize(&blake3_in(engine_state_), digest, out.size());
    return true;
  }
  if (!failure_.empty()) return false;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(evp_in(engine_state_), digest, &length) != 1 || length != out.size()) {
    failure_ = openssl_failure_text("EVP_DigestFinal_ex", algorithm_);
    return false;
  }
  return true;
}

void DigestState::restart() {
  if (is_blake3()) {
    blake3_hasher_init(&blake3_in(engine_state_));
    return;
  }
  EVP_MD_CTX* evp = evp_in(engine_state_);
  if (evp == nullptr) return;  // never set up: its failure stands
  failure_.clear();
  // No digest given: the context keeps the one it has, fetched once.
  if (EVP_DigestInit_ex2(evp, nullptr, nullptr) != 1) {
    failure_ = openssl_failure_text("EVP_DigestInit_ex2", algorithm_);
  }
}

std::string DigestState::finalize_hex() && {
  std::array<std::byte, EVP_MAX_MD_SIZE> digest;
  const auto bytes = std::span(digest).first(digest_length(algorithm_));
  if (!finalize(bytes)) return {};
  return to_lower_hex(bytes);
}

}  // namespace quenvale
