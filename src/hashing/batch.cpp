#include "hashing/batch.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "hashing/file_digest.hpp"
#include "platform/files.hpp"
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

// Reading ahead on a cold tree: enough readers that the device always has
// requests queued while the workers hash, and a window that stays within what
// the page cache keeps for the workers to find.
constexpr std::size_t READERS_AHEAD = 16;
constexpr std::size_t FILES_AHEAD = 64;

}  // namespace

HashingBatch::HashingBatch(const platform::PathList& paths, DigestTable& table,
                           std::span<const HashAlgorithm> algorithms, ProgressSink& progress,
                           FileFailureSink* failures)
    : paths_(paths),
      table_(table),
      algorithms_(algorithms.begin(), algorithms.end()),
      progress_(progress),
      failures_(failures) {}

HashingBatch::~HashingBatch() {
  if (started_ && !waited_) stop();
}

void HashingBatch::hash_up_to(std::size_t files) {
  hand_over_release();  // the paths and rows up to `files` are ready
  published_.store(files, std::memory_order_release);
  wake_sleepers();
  if (std::exchange(started_, true)) return;
  // The workers, one per slot of the pool but the owner's, each take the next
  // file in list order until the last one handed over is taken.
  const int workers = std::max(1, pool().max_concurrency() - 1);
  std::vector<tbb::task_handle> tasks;
  for (int worker = 0; worker < workers; ++worker) {
    tasks.push_back(group_.defer([this] {
      hand_over_acquire();  // before the task reads what it holds
      take_files();
    }));
  }
  hand_over_release();  // after the tasks are made: each holds what it was given
  for (tbb::task_handle& task : tasks) pool().enqueue(std::move(task));
}

void HashingBatch::take_files() {
  hand_over_acquire();
  prepare_worker_once();
  for (;;) {
    const std::size_t file = next_.fetch_add(1, std::memory_order_relaxed);
    if (reading_ahead_.load(std::memory_order_relaxed)) wake_sleepers();  // the window moved
    if (!wait_until_handed(file)) break;
    hash_one(file);
  }
  hand_over_release();
}

void HashingBatch::start_reading_ahead() {
  std::lock_guard lock(readers_mutex_);
  if (read_ahead_done_.load(std::memory_order_relaxed)) return;
  next_ahead_.store(next_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  for (std::size_t i = 0; i < READERS_AHEAD; ++i) readers_.emplace_back([this] { read_ahead(); });
}

// Takes the files next in line after those being hashed, at most
// FILES_AHEAD of them ahead, and asks the system to read each.
void HashingBatch::read_ahead() {
  for (;;) {
    const std::size_t file = next_ahead_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      if (read_ahead_done_.load(std::memory_order_acquire) ||
          stopping_.load(std::memory_order_relaxed)) {
        return;
      }
      const std::size_t published = published_.load(std::memory_order_acquire);
      const std::size_t taken = next_.load(std::memory_order_relaxed);
      if (file < taken) break;  // the hashing got there first
      if (file < (published & ~CLOSED) && file < taken + FILES_AHEAD) {
        hand_over_acquire();
        platform::prefetch_file(paths_.path(file));
        break;
      }
      if (file >= (published & ~CLOSED) && (published & CLOSED) != 0) return;
      // Not handed over yet, or too far ahead: until either count moves.
      std::unique_lock lock(wake_mutex_);
      wake_.wait(lock, [&] {
        return read_ahead_done_.load(std::memory_order_acquire) ||
               published_.load(std::memory_order_acquire) != published ||
               next_.load(std::memory_order_relaxed) != taken;
      });
    }
  }
}

void HashingBatch::stop_reading_ahead() {
  std::lock_guard lock(readers_mutex_);
  read_ahead_done_.store(true, std::memory_order_release);
  wake_sleepers();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

bool HashingBatch::wait_until_handed(std::size_t file) {
  std::size_t published = published_.load(std::memory_order_acquire);
  const auto decided = [&] {
    published = published_.load(std::memory_order_acquire);
    return file < (published & ~CLOSED) || (published & CLOSED) != 0;
  };
  if (!decided()) {
    std::unique_lock lock(wake_mutex_);
    wake_.wait(lock, decided);
  }
  if (file >= (published & ~CLOSED)) return false;
  hand_over_acquire();
  return true;
}

// Whoever sleeps for a count to move checks it under the lock, so taking the
// lock once after moving it means no sleeper misses the change.
void HashingBatch::wake_sleepers() {
  { std::lock_guard lock(wake_mutex_); }
  wake_.notify_all();
}

void HashingBatch::hash_one(std::size_t file) {
  if (stopping_.load(std::memory_order_relaxed)) return;
  if (file > first_failure_.load(std::memory_order_relaxed)) return;  // start nothing later
  auto hashed = hash_file_into(paths_.path(file), algorithms_, nullptr, table_.row(file),
                               {.stop = &stopping_, .device_read = &device_read_});
  if (device_read_.load(std::memory_order_relaxed) &&
      !reading_ahead_.exchange(true, std::memory_order_relaxed)) {
    start_reading_ahead();
  }
  if (!hashed) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    if (failures_ != nullptr) {
      failures_->file_failed(file, std::move(hashed.error()));
    } else {
      record_failure(file, std::move(hashed.error()));
    }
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

void HashingBatch::close_and_wait(bool help) {
  if (waited_) return;
  waited_ = true;
  if (!started_) return;
  published_.fetch_or(CLOSED, std::memory_order_release);
  wake_sleepers();
  // The owner takes files too, until none is left, then waits for the rest.
  if (help) take_files();
  pool().execute([this] { group_.wait(); });
  stop_reading_ahead();
  hand_over_acquire();
}

Status HashingBatch::finish() {
  close_and_wait(true);
  if (failure_) return fail(*failure_);
  return {};
}

void HashingBatch::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  close_and_wait(false);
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
