#include "hashing/batch.hpp"

#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "hashing/file_digest.hpp"
#include "platform/process.hpp"

namespace quenvale {

namespace {

// The pool hands each job to a worker inside libtbb, which is not built with
// ThreadSanitizer, so the sanitizer cannot see that a job starts after the
// batch was set up, nor that the caller reads the results after every job
// ended. These annotations state that ordering where it can see it; they are
// empty in every other build.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
char batch_hand_over;
void hand_over_release() { __tsan_release(&batch_hand_over); }
void hand_over_acquire() { __tsan_acquire(&batch_hand_over); }
#else
void hand_over_release() {}
void hand_over_acquire() {}
#endif

// One pool for the whole process, with a slot per logical processor. One slot
// is kept for the thread that owns a batch, which takes it only while it
// waits: until then, it lists files on a processor of its own.
tbb::task_arena& pool() {
  static tbb::task_arena arena;
  return arena;
}

// What every thread that hashes files of a batch does once, before its first.
void prepare_worker_once() {
  thread_local const bool prepared = (platform::prepare_file_worker_thread(), true);
  (void)prepared;
}

}  // namespace

HashingBatch::HashingBatch(const platform::PathList& paths, DigestTable& table,
                           std::span<const HashAlgorithm> algorithms, ProgressSink& progress)
    : paths_(paths),
      table_(table),
      algorithms_(algorithms.begin(), algorithms.end()),
      progress_(progress) {}

HashingBatch::~HashingBatch() {
  if (!waited_) stop();
}

void HashingBatch::hash_up_to(std::size_t files) {
  if (files <= handed_) return;
  const std::size_t begin = std::exchange(handed_, files);
  waited_ = false;
  // Grain 1 with the simple partitioner: every file is a task of its own, so
  // a large file never holds back small ones queued behind it.
  tbb::task_handle task = group_.defer([this, begin, files] {
    hand_over_acquire();
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(begin, files, 1),
        [this](const tbb::blocked_range<std::size_t>& range) {
          hand_over_acquire();
          for (std::size_t i = range.begin(); i != range.end(); ++i) hash_one(i);
          hand_over_release();
        },
        tbb::simple_partitioner());
    hand_over_release();
  });
  hand_over_release();  // after the task is made: it holds what it was given
  pool().enqueue(std::move(task));
}

void HashingBatch::hash_one(std::size_t file) {
  if (stopping_.load(std::memory_order_relaxed)) return;
  if (file > first_failure_.load(std::memory_order_relaxed)) return;  // start nothing later
  prepare_worker_once();
  auto hashed = hash_file_into(paths_.path(file), algorithms_, nullptr, table_.row(file),
                               &stopping_);
  if (!hashed) {
    if (!stopping_.load(std::memory_order_relaxed)) record_failure(file, std::move(hashed.error()));
    return;
  }
  progress_.advance(1);
}

void HashingBatch::record_failure(std::size_t file, Error error) {
  Error failure = std::move(error).context(
      fmt::format("Falha ao calcular hash de: {}", platform::path_text(paths_.path(file))));
  std::lock_guard lock(failure_mutex_);
  if (file >= first_failure_.load(std::memory_order_relaxed)) return;
  first_failure_.store(file, std::memory_order_relaxed);
  failure_ = std::move(failure);
}

void HashingBatch::wait() {
  if (waited_) return;
  hand_over_release();
  pool().execute([this] { group_.wait(); });
  hand_over_acquire();
  waited_ = true;
}

Status HashingBatch::finish() {
  wait();
  if (failure_) return fail(*failure_);
  return {};
}

void HashingBatch::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  group_.cancel();
  wait();
}

Result<DigestTable> hash_files_parallel(const platform::PathList& paths,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress) {
  DigestTable table(paths.size(), algorithms);
  HashingBatch batch(paths, table, algorithms, progress);
  batch.hash_up_to(paths.size());
  if (auto finished = batch.finish(); !finished) return fail(std::move(finished.error()));
  return table;
}

}  // namespace quenvale
