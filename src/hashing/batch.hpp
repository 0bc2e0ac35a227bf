#pragma once
/// Hashing many files in parallel, one whole file per unit of work, while the
/// list of them may still be growing.
///
/// The thread that owns a batch lists the files and hands them over; worker
/// threads of the batch's own take the next file in list order, one whole file
/// at a time, so a large file never holds back the small ones behind it (once
/// opens keep waiting for the device, each takes a run of files for itself,
/// which the others help it through: see file_queue.hpp). A worker is started
/// or woken only while handed-over files wait for one, so a tree of tiny files
/// that the listing hands over a few at a time keeps a few workers busy rather
/// than waking every one for each group. The owner joins the workers when it
/// finishes the batch.
///
/// Where the batch is told so (`BatchThreads::spread_big_files`), a file taken
/// once the list is complete, while fewer files are left than threads, is
/// hashed over the threads that would otherwise wait (spread_digest.hpp): the
/// last big files of a batch then finish on every core. A file whose first
/// read brings little is hashed on the one thread all the same.

#include <cstddef>
#include <memory>
#include <span>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quenvale {

class BatchTestHooks;

/// The threads a batch may start beside its owner's.
struct BatchThreads {
  /// Threads that hash. With none, the owner hashes every file itself when it
  /// finishes the batch.
  std::size_t workers = 0;
  /// Threads that ask the system for the files next in line, started only
  /// once first reads keep waiting for the device (a tree not in memory).
  std::size_t readers = 0;
  /// How a thread is started. A thread that cannot be started (none given,
  /// or the start threw) leaves the batch with the ones it has: the owner
  /// alone, at the least.
  platform::ThreadStart start = platform::start_system_thread;
  /// For tests: told of the batch's steps that tests must order across its
  /// threads.
  BatchTestHooks* hooks = nullptr;
  /// Whether a file taken once the list is complete may take, besides its
  /// worker, threads of its own started through `start`: as many as the
  /// batch's threads that no file left would keep busy, shared among the
  /// files not yet started. None by default: one thread per file.
  bool spread_big_files = false;

  /// A worker per logical processor but one, kept for the owner, which lists
  /// meanwhile and joins the workers at the end.
  static BatchThreads for_this_machine();
};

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

/// Hashes the files of its list, as they are handed over, with every
/// algorithm of a selection into their rows of its digest table. `progress`
/// is advanced by the files hashed, from the workers, a few files at a time
/// and at least every few milliseconds.
///
/// One thread owns the batch: it grows the list and hands the new files over,
/// and it finishes or stops the batch. Meanwhile the workers read the paths
/// handed to them and write their rows, nothing else. The batch owns the list
/// and the table, so that nothing it reads or writes can go before it; the
/// progress sink and the failure sink must outlive it.
class HashingBatch {
 public:
  /// With `failures`, a file that cannot be hashed is told to it and the
  /// batch goes on; `finish` then fails only after `stop`.
  HashingBatch(std::span<const HashAlgorithm> algorithms, ProgressSink& progress,
               FileFailureSink* failures = nullptr,
               BatchThreads threads = BatchThreads::for_this_machine());
  /// A batch whose list starts as `files`, none handed over yet.
  HashingBatch(platform::PathList files, std::span<const HashAlgorithm> algorithms,
               ProgressSink& progress, FileFailureSink* failures = nullptr,
               BatchThreads threads = BatchThreads::for_this_machine());
  /// Stops the batch, unless it was finished or stopped.
  ~HashingBatch();
  HashingBatch(const HashingBatch&) = delete;
  HashingBatch& operator=(const HashingBatch&) = delete;

  /// The files to hash, in list order; the owner appends to it.
  platform::PathList& files();
  /// Row i: the digests of file i, readable once the batch has finished. The
  /// owner may use the table as its own while no file is handed over.
  DigestTable& table();

  /// Grows the table to `files` rows and hands over the files from the last
  /// one handed up to `files`; after `finish` or `stop` it hands nothing over.
  /// REQUIRES: files().size() >= files.
  void hash_up_to(std::size_t files);

  /// The list will not grow any more: the files handed over from now on are
  /// its last, and with `BatchThreads::spread_big_files` they may be spread.
  /// `finish` says so too.
  void no_more_files();

  /// Waits until every file handed over is hashed, the calling thread
  /// helping, and counted in the progress. The error is that of the first file in list order that
  /// could not be hashed, as "Falha ao calcular hash de: {full path}" over the error of
  /// `hash_file_into`: once a file has failed no later file is started, and
  /// the earlier ones are hashed to the end, so that the same files give the
  /// same error every time. After `stop`, `HASHING_STOPPED`: the table is
  /// not whole. A second call returns what the first did.
  Status finish();

  /// Starts no further file, has the files being read stop before their next
  /// chunk, and waits until no thread of the batch runs any more. The batch
  /// can then only be dropped, or finished, which fails.
  void stop();

  /// True once the batch has begun to read files ahead (for tests).
  bool reads_ahead() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// For tests and benchmarks:

/// What a batch tells a test of, on the thread that meets it, so that the
/// test can hold one thread until another has got somewhere.
class BatchTestHooks {
 public:
  /// File `file` is about to be opened: it was taken, and nothing stopped it.
  virtual void opening(std::size_t file) = 0;
  /// File `file` could not be hashed, and the batch has taken note.
  virtual void failed(std::size_t file) = 0;
  /// How many files a thread takes at a time from the start: 1, one at a
  /// time until opens keep waiting for the device, or a run of more.
  virtual std::size_t run_files() const { return 1; }
  /// File `file` is about to be hashed over up to `threads` threads, its
  /// own included.
  virtual void spreading(std::size_t file, std::size_t threads) { (void)file, (void)threads; }

 protected:
  ~BatchTestHooks() = default;
};

/// A batch over the whole of `files`: the digests, row i for file i, or the
/// batch's error.
Result<DigestTable> hash_files_parallel(platform::PathList files,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress,
                                        BatchThreads threads = BatchThreads::for_this_machine());

}  // namespace quenvale
