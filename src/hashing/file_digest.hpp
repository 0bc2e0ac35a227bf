#pragma once
/// The one-pass digest of a file with several algorithms at once.
///
/// `hash_file` reads the file once, in chunks of `READ_BUFFER_SIZE`, and feeds
/// every chunk to every algorithm's state before reading the next. It is safe
/// to call from several threads at once, each with its own file: every thread
/// keeps its own chunk buffer, allocated on its first call and reused after.

#include <cstddef>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "platform/platform.hpp"

namespace quenvale {

class ConsoleProgress;

/// The chunk size: the most bytes asked for in one read.
inline constexpr std::size_t READ_BUFFER_SIZE = 16 * 1024 * 1024;

/// Bytes that the digests of `algorithms` take end to end.
std::size_t digests_size(std::span<const HashAlgorithm> algorithms);

/// Writes the digests of the file at `path` to `out`, one per entry of
/// `algorithms`, end to end in that order, `digest_length` bytes each. `bar`,
/// when given, is advanced by each chunk's byte count once every state has
/// absorbed the chunk; its length and completion are the caller's.
/// Errors: "Não foi possível abrir o arquivo." over the system's error when the
/// file cannot be opened; the system's error alone when a read fails.
/// REQUIRES: out.size() == digests_size(algorithms).
Status hash_file_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                      ConsoleProgress* bar, std::span<std::byte> out);

/// `hash_file_into` with the digests as hexadecimal text, one per algorithm.
Result<std::vector<DigestResult>> hash_file(platform::PathView path,
                                            std::span<const HashAlgorithm> algorithms,
                                            ConsoleProgress* bar);

}  // namespace quenvale
