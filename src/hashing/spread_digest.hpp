#pragma once
/// One file's digests with the work spread over several threads, for a file
/// that would otherwise keep one core busy while others wait.
///
/// `hash_file_spread_into` gives what `hash_file_into` gives, byte for byte
/// and error for error, in the same single pass of `READ_BUFFER_SIZE` reads.
/// The calling thread reads the chunks into a ring of buffers while helper
/// threads, started for the call and joined before it returns, hash them:
/// each algorithm takes the chunks in order, one chunk at a time on whichever
/// thread is free, so that the algorithms run side by side and the slowest
/// sets the pace rather than their sum; BLAKE3 is cut into subtrees
/// (blake3_tree.hpp) that every thread shares, so that it can use them all.
/// Memory: up to `SPREAD_CHUNKS_IN_FLIGHT` read buffers (64 MiB), one when no
/// helper runs, for the call or kept in a `SpreadScratch` from file to file.
/// Safe from several threads at once, each with its own file and scratch.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "hashing/file_digest.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// Chunks read ahead of the slowest algorithm, at most: enough that a
/// faster one rarely waits for the next read.
inline constexpr std::size_t SPREAD_CHUNKS_IN_FLIGHT = 4;

/// How many threads one file may take, and how they are started.
struct SpreadThreads {
  /// The most threads, the calling thread's included. With 1, the file is
  /// hashed as `hash_file_into` hashes it.
  std::size_t limit = 1;
  /// How a helper is started. One that cannot be started leaves the file
  /// with the threads it has: the calling thread alone, at the least.
  std::function<std::optional<std::thread>(std::function<void()>)> start = start_system_thread;
  /// The least the first read must bring for helpers to be started: a file
  /// whose first read brings less is most likely whole in it, and hashed
  /// sooner than threads start.
  std::size_t from_first_read = std::size_t{1} << 20;
};

/// The read buffers that spreading files one after another on one thread
/// reuses: up to `SPREAD_CHUNKS_IN_FLIGHT`, each made when a file first needs
/// it and kept, with its memory, until the scratch goes away. A call without
/// one makes its own.
class SpreadScratch {
 public:
  SpreadScratch();
  ~SpreadScratch();
  SpreadScratch(const SpreadScratch&) = delete;
  SpreadScratch& operator=(const SpreadScratch&) = delete;

  struct Buffers;
  Buffers& buffers() { return *buffers_; }

 private:
  std::unique_ptr<Buffers> buffers_;
};

/// The most threads BLAKE3 alone takes: the reads set the pace beyond them,
/// and further threads would only be woken for nothing. (On a 2 GiB file in
/// memory, AVX-512: 3 threads 0.185 s, 4 0.201, 8 0.210, 15 0.235.)
inline constexpr std::size_t BLAKE3_ALONE_THREADS = 4;

/// The threads, the caller's included, that hashing one file with
/// `algorithms` takes when up to `limit` are offered and its first read
/// brings enough: one per algorithm but BLAKE3, which shares what the others
/// leave, beside the calling thread, which reads; BLAKE3 alone takes up to
/// `BLAKE3_ALONE_THREADS`.
std::size_t spread_threads_taken(std::span<const HashAlgorithm> algorithms, std::size_t limit);

/// `hash_file_into` over up to `threads.limit` threads: the same digests into
/// `out`, the same errors, and the same `signals` heeded (the stop flag before
/// each read and before each helper's next piece of work; `first_read` for
/// the first read). `signals.scratch` serves only a call that uses one
/// thread, `scratch` (when given) the others.
/// `progress`, when given, is advanced on the calling thread, by each chunk's
/// byte count once every algorithm has absorbed the chunk, in file order.
/// REQUIRES: out.size() == digests_size(algorithms).
Status hash_file_spread_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                             ProgressSink* progress, std::span<std::byte> out,
                             HashingSignals signals, const SpreadThreads& threads,
                             SpreadScratch* scratch = nullptr);

// For tests and benchmarks:

/// `hash_file_spread_into` with the digests as hexadecimal text, one per algorithm.
Result<std::vector<DigestResult>> hash_file_spread(platform::PathView path,
                                                   std::span<const HashAlgorithm> algorithms,
                                                   ProgressSink* progress,
                                                   const SpreadThreads& threads,
                                                   SpreadScratch* scratch = nullptr);

}  // namespace quenvale
