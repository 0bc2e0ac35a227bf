#include "hashing/batch.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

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

// One pool for the whole process, with a slot per logical processor (the
// calling thread takes one of them while it waits).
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

void warm_up_batch_pool() {
  pool().enqueue([] {
    const auto workers = static_cast<std::size_t>(pool().max_concurrency());
    tbb::parallel_for(std::size_t{0}, workers, [](std::size_t) {
      prepare_worker_once();
      prepare_hashing_thread();
    });
  });
}

Result<DigestTable> hash_files_parallel(const platform::PathList& paths,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress) {
  // Each job writes only its own row, so the table needs no lock.
  DigestTable table(paths.size(), algorithms);
  std::atomic<bool> failed{false};
  std::optional<Error> first_error;  // written only by the job that set `failed`
  tbb::task_group_context batch;

  auto hash_one = [&](std::size_t i) {
    if (failed.load(std::memory_order_acquire)) return;  // start nothing new
    prepare_worker_once();
    auto hashed = hash_file_into(paths.path(i), algorithms, nullptr, table.row(i));
    if (!hashed) {
      if (!failed.exchange(true, std::memory_order_acq_rel)) {
        first_error = std::move(hashed.error())
                          .context(fmt::format("Falha ao calcular hash de: {}",
                                               platform::path_text(paths.path(i))));
        batch.cancel_group_execution();
      }
      return;
    }
    progress.advance(1);
  };

  hand_over_release();
  pool().execute([&] {
    // Grain 1 with the simple partitioner: every file is a task of its own, so
    // a large file never holds back small ones queued behind it.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, paths.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          hand_over_acquire();
          for (std::size_t i = range.begin(); i != range.end(); ++i) hash_one(i);
          hand_over_release();
        },
        tbb::simple_partitioner(), batch);
  });
  hand_over_acquire();

  if (first_error) return fail(std::move(*first_error));
  return table;
}

}  // namespace quenvale
