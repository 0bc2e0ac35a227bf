#pragma once
/// The one-pass digest of a file with several algorithms at once.
///
/// `hash_file_into` reads the file once, in chunks of `READ_BUFFER_SIZE`, and
/// feeds every chunk to every algorithm's state before reading the next. It
/// is safe to call from several threads at once, each with its own file and
/// its own `HashingScratch` (the chunk buffer and the digest states, reused
/// from file to file).

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// The chunk size: the most bytes asked for in one read.
inline constexpr std::size_t READ_BUFFER_SIZE = 16 * 1024 * 1024;

/// What hashing files one after another on one thread reuses: the chunk
/// buffer and the digest states of the last selection. A thread that hashes
/// many files and then ends brings one of its own; others use their thread's.
class HashingScratch {
 public:
  HashingScratch();
  ~HashingScratch();
  HashingScratch(const HashingScratch&) = delete;
  HashingScratch& operator=(const HashingScratch&) = delete;

  struct Parts;
  Parts& parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
};

/// What a batch shares with every file it hashes.
struct HashingSignals {
  /// Looked at before each read: once set, no more of the file is read.
  const std::atomic<bool>* stop = nullptr;
  /// When given, the first chunk is asked of the system's memory alone, and
  /// this says how it came (see `platform::File::read_next_chunk`).
  platform::FirstRead* first_read = nullptr;
  /// The caller's scratch; the thread's own when none.
  HashingScratch* scratch = nullptr;
};

/// Writes the digests of the file at `path` to `out`, one per entry of
/// `algorithms`, end to end in that order, `digest_length` bytes each.
/// `progress`, when given, is advanced by each chunk's byte count once every
/// state has absorbed the chunk.
/// Errors: "Não foi possível abrir o arquivo." over the system's error when the
/// file cannot be opened; the system's error alone when a read fails; the
/// digest library's failure when it refuses an algorithm; `HASHING_STOPPED`
/// when told to stop.
/// REQUIRES: out.size() == digests_size(algorithms).
Status hash_file_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                      ProgressSink* progress, std::span<std::byte> out,
                      HashingSignals signals = {});

/// The message of a hashing that was told to stop; nobody is meant to see it.
inline constexpr std::string_view HASHING_STOPPED = "hashing stopped";

// For tests and benchmarks:

/// One finished digest as text.
struct DigestResult {
  HashAlgorithm algorithm;
  std::string hex;  // lower-case hexadecimal
  friend bool operator==(const DigestResult&, const DigestResult&) = default;
};

/// The digests that `hash_file_into` wrote end to end, as text, one per algorithm.
std::vector<DigestResult> digest_results(std::span<const HashAlgorithm> algorithms,
                                         std::span<const std::byte> digests);

/// `hash_file_into` with the digests as hexadecimal text, one per algorithm.
Result<std::vector<DigestResult>> hash_file(platform::PathView path,
                                            std::span<const HashAlgorithm> algorithms,
                                            ProgressSink* progress);

}  // namespace quenvale
