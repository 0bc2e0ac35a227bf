#pragma once
/// Files whose digests come from outside this program, so that the digest
/// tests do not take their expected values from the code they test. Byte i of
/// a reference file is i % 251, the input of the BLAKE3 reference vectors.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "hashing/algorithm.hpp"
#include "hashing/file_digest.hpp"

namespace quenvale::testing {

/// The chunk in which files are read, 16 MiB, written out here rather than
/// taken from the code. The table has the digests of all thirteen algorithms
/// for 0, CHUNK - 1, CHUNK, CHUNK + 1 and 3 * CHUNK + 5 bytes.
inline constexpr std::size_t CHUNK = 16 * 1024 * 1024;

/// Smaller sizes, with the digests of MD5, SHA-256 and BLAKE3 (of all thirteen
/// for the empty file).
inline constexpr std::array<std::size_t, 6> SMALL_SIZES = {0, 1, 1000, 1025, 8193, 102400};

/// The reference content of `size` bytes.
std::string reference_content(std::size_t size);

/// The digests of the reference content of `size` bytes, one per algorithm
/// of `algorithms`, in that order. A digest the table does not hold fails the
/// running test.
std::vector<DigestResult> reference_digests(std::size_t size,
                                            std::span<const HashAlgorithm> algorithms);

}  // namespace quenvale::testing
