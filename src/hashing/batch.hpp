#pragma once
/// Hashing many files in parallel, one whole file per unit of work, while the
/// list of them may still be growing.
///
/// Runs on one work-stealing pool per process, with a worker per logical
/// processor but one, created on first use: the thread that lists the files
/// keeps a processor to itself, and joins the workers when it waits for the
/// batch to end. Each worker takes the next file in list order, one whole file
/// at a time, so a large file never holds back the small ones behind it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <tbb/task_group.h>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// Told of each file of a batch that could not be hashed, when the batch is to
/// go on without it rather than stop: a check reports every such file and
/// checks the rest. Called from the workers, several at once.
class FileFailureSink {
 public:
  /// `error` is that of `hash_file_into` for the file at position `file`.
  virtual void file_failed(std::size_t file, Error error) = 0;

 protected:
  ~FileFailureSink() = default;
};

/// Hashes the files of a list, as they are handed over, with every algorithm
/// of a selection into their rows of a digest table. `progress` is advanced by
/// one per file hashed, from the workers.
///
/// One thread owns the batch: it grows the list and the table and hands the
/// new files over, and it finishes or stops the batch. Meanwhile the workers
/// read the paths handed to them and write their rows, nothing else. The list,
/// the table and the progress sink must outlive the batch.
class HashingBatch {
 public:
  /// With `failures`, a file that cannot be hashed is told to it and the
  /// batch goes on; `finish` then never fails.
  HashingBatch(const platform::PathList& paths, DigestTable& table,
               std::span<const HashAlgorithm> algorithms, ProgressSink& progress,
               FileFailureSink* failures = nullptr);
  /// Stops the batch, unless it was finished or stopped.
  ~HashingBatch();
  HashingBatch(const HashingBatch&) = delete;
  HashingBatch& operator=(const HashingBatch&) = delete;

  /// Hands over the files from the last one handed up to `files`. The first
  /// hand-over starts the pool's workers.
  /// REQUIRES: paths.size() >= files and table.files() >= files.
  void hash_up_to(std::size_t files);

  /// Waits until every file handed over is hashed, the calling thread helping.
  /// The error is that of the first file in list order that could not be
  /// hashed, as "Falha ao calcular hash de: {full path}" over the error of
  /// `hash_file_into`: once a file has failed no later file is started, and
  /// the earlier ones are hashed to the end, so that the same files give the
  /// same error every time.
  Status finish();

  /// Starts no further file, has the files being read stop before their next
  /// chunk, and waits until no worker touches the batch any more.
  void stop();

  /// True once the batch has begun to read files ahead (for tests).
  bool reads_ahead() const { return reading_ahead_.load(std::memory_order_relaxed); }

 private:
  // The top bit of `published_`: no file will be handed over any more.
  static constexpr std::size_t CLOSED = ~(SIZE_MAX >> 1);

  void take_files();
  bool wait_until_handed(std::size_t file);
  void start_reading_ahead();
  void read_ahead();
  void stop_reading_ahead();
  void hash_one(std::size_t file);
  void record_failure(std::size_t file, Error error);
  void close_and_wait(bool help);
  void wake_sleepers();

  const platform::PathList& paths_;
  DigestTable& table_;
  const std::vector<HashAlgorithm> algorithms_;
  ProgressSink& progress_;
  FileFailureSink* const failures_;
  bool started_ = false;  // owner only: the workers were set to work
  bool waited_ = false;   // owner only: finished or stopped
  tbb::task_group group_;
  // Files handed over so far, and CLOSED.
  std::atomic<std::size_t> published_{0};
  // Where workers that have taken every file handed over, and readers too far
  // ahead, sleep until a count moves; taken only to sleep and to wake.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<std::size_t> next_{0};  // the next file to take
  // Reading ahead, once a file's first read has waited for the device: a few
  // threads ask the system for the files next in line, so that more reads are
  // under way than there are workers.
  std::atomic<bool> device_read_{false};
  std::atomic<bool> reading_ahead_{false};
  std::atomic<bool> read_ahead_done_{false};
  std::atomic<std::size_t> next_ahead_{0};
  std::mutex readers_mutex_;            // taken only to start and stop them
  std::vector<std::thread> readers_;
  std::atomic<bool> stopping_{false};
  // The lowest position of a file that failed; no later file is started.
  std::atomic<std::size_t> first_failure_{SIZE_MAX};
  std::mutex failure_mutex_;     // taken only on a failure
  std::optional<Error> failure_;  // the error of `first_failure_`
};

// For tests and benchmarks:

/// A batch over the whole of `paths`: the digests, row i for file i, or the
/// batch's error.
Result<DigestTable> hash_files_parallel(const platform::PathList& paths,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress);

}  // namespace quenvale
