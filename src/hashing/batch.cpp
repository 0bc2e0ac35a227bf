#include "hashing/batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "hashing/file_digest.hpp"
#include "hashing/file_queue.hpp"
#include "hashing/read_ahead.hpp"
#include "hashing/sleepers.hpp"
#include "hashing/spread_digest.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quenvale {

namespace {

// Workers are called, woken or started, as the files waiting can keep them
// busy: enough awake that each holds at most BACKLOG_PER_WORKER of them at the
// pace of the caller's last file, and one whenever files wait and no worker
// takes them. An empty file takes a few microseconds, about as long as waking
// a thread, so the files a listing of tiny files hands over are taken by a
// few workers that stay busy, rather than by every worker woken for each
// group and asleep again at once; larger files bring every worker in.
constexpr std::chrono::nanoseconds BACKLOG_PER_WORKER = std::chrono::milliseconds(1);
constexpr std::size_t FILES_PER_WORKER_AT_FIRST = 16;
constexpr std::chrono::nanoseconds TINY_FILE = std::chrono::microseconds(100);

// Once opens keep waiting for the device, the threads take the files in runs
// of this many: enough that each opens files of other folders than the
// others', whose inodes lie elsewhere on the device (see file_queue.hpp).
constexpr std::size_t RUN_FILES = 64;
static_assert(RUN_FILES < FileQueue::RUN_FILES_LIMIT);

constexpr std::size_t CACHE_LINE = 64;
// A worker counts the files it hashed in the progress FILES_PER_REPORT at a
// time, or once REPORT_EVERY has passed, or before it sleeps: every thread
// moving one counter for every file of a tree of tiny files costs more than
// the files.
constexpr std::uint64_t FILES_PER_REPORT = 64;
constexpr std::chrono::nanoseconds REPORT_EVERY = std::chrono::milliseconds(5);

// The owner's thread, which may finish several batches and helps hash each,
// is readied for its files once.
void prepare_owner_once() {
  thread_local const bool prepared = (platform::prepare_file_worker_thread(), true);
  (void)prepared;
}

// Files a worker has hashed and not yet counted in the progress.
struct Unreported {
  std::uint64_t files = 0;
  std::chrono::steady_clock::time_point since{};
};

// The threads a taker's file keeps busy now, its own included: none between
// files. Each taker writes only its own, on a line of its own.
struct alignas(CACHE_LINE) TakerLoad {
  std::atomic<std::size_t> threads{0};
};

}  // namespace

BatchThreads BatchThreads::for_this_machine() {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  return BatchThreads{.workers = std::max<std::size_t>(1, processors - 1), .readers = 16};
}

struct HashingBatch::State {
  State(platform::PathList list, std::span<const HashAlgorithm> selection, ProgressSink& sink,
        FileFailureSink* failure_sink, BatchThreads limits)
      : files(std::move(list)),
        table(selection),
        algorithms(selection.begin(), selection.end()),
        progress(sink),
        failures(failure_sink),
        threads(std::move(limits)),
        hooks(threads.hooks),
        queue(threads.workers + 1),
        all_workers_started(threads.workers == 0),
        idle_workers(threads.workers),
        sleepers(std::make_unique<Sleeper[]>(threads.workers)),
        loads(threads.spread_big_files ? std::make_unique<TakerLoad[]>(threads.workers + 1)
                                       : nullptr),
        read_ahead(files, queue, threads.readers, threads.start) {
    workers.reserve(threads.workers);  // so that keeping a thread started never needs memory
    if (hooks != nullptr && hooks->run_files() > 1) queue.take_runs_of(hooks->run_files());
  }

  // ---- taking files ----

  // The owner takes files under the number after the workers'.
  std::size_t owner_taker() const { return threads.workers; }

  // The next file for the thread numbered `taker`, if one has been handed over.
  std::optional<std::size_t> take(std::size_t taker) {
    const std::optional<std::size_t> file = queue.take(taker);
    if (file) read_ahead.hashing_moved(*file);  // the window ahead moved
    return file;
  }

  // ---- waking and starting workers ----

  // Brings workers in, by waking sleeping ones or starting new ones, while
  // the files waiting call for more than are awake: `at_most` of them (the
  // owner, which lists meanwhile, brings one, and the workers the rest).
  // `per_file` is how long the caller's last file took; `stuck`, that the
  // workers awake have taken no file for a while although files waited.
  void call_workers(std::chrono::nanoseconds per_file, bool stuck, std::size_t at_most) {
    const std::size_t files_waiting = queue.takeable();
    if (files_waiting == 0) return;
    if (!idle_workers.any() && all_workers_started.load(std::memory_order_relaxed)) return;
    // Workers started and not asleep, those woken and on their way included
    // (a worker just started may be asleep before it is counted as started).
    const std::size_t started = started_workers.load(std::memory_order_seq_cst);
    const std::size_t asleep = idle_workers.count();
    const std::size_t awake = started > asleep ? started - asleep : 0;
    // Before any file's time is known, a worker for every few files waiting.
    const std::size_t backlog =
        per_file.count() == 0
            ? files_waiting / FILES_PER_WORKER_AT_FIRST
            : static_cast<std::size_t>(per_file * files_waiting / BACKLOG_PER_WORKER);
    const std::size_t wanted = std::max<std::size_t>(awake == 0 || stuck ? awake + 1 : 0, backlog);
    if (awake >= wanted) return;
    // One caller at a time, so that two never bring the same shortfall.
    if (calling.exchange(true, std::memory_order_acquire)) return;
    for (std::size_t n = std::min(at_most, wanted - awake); n > 0; --n) {
      if (Sleeper* sleeper = idle_workers.take()) {
        sleeper->wake();
      } else if (!start_worker()) {
        break;
      }
    }
    calling.store(false, std::memory_order_release);
  }

  // Never throws: a start that throws is a thread the system would not give.
  bool start_worker() {
    std::unique_lock lock(threads_mutex, std::try_to_lock);
    if (!lock.owns_lock() || no_more_threads || workers.size() >= threads.workers) return false;
    const std::size_t taker = workers.size();
    std::optional<std::thread> thread;
    try {
      thread = threads.start([this, taker] { work(sleepers[taker], taker); });
    } catch (...) {  // no memory for the thread, say
    }
    if (!thread) {
      all_workers_started.store(true, std::memory_order_relaxed);  // all the system gives
      return false;
    }
    workers.push_back(std::move(*thread));  // within the capacity reserved
    started_workers.store(workers.size(), std::memory_order_seq_cst);
    if (workers.size() == threads.workers) {
      all_workers_started.store(true, std::memory_order_relaxed);
    }
    return true;
  }

  // A worker: started or woken for the files waiting, it takes them until
  // none is left, then sleeps until woken again or the batch closes.
  void work(Sleeper& me, std::size_t taker) {
    platform::prepare_file_worker_thread();
    // Not kept per thread, since this thread ends; made at the first file, so
    // that the workers this one brings in come first.
    std::optional<HashingScratch> scratch;
    std::optional<SpreadScratch> spread_scratch;  // made for the first file spread
    // How long the last file took, from one take to the next; not the first
    // after a wake, which pays for the thread's start or its caches gone cold.
    std::chrono::nanoseconds per_file{0};
    std::optional<std::chrono::steady_clock::time_point> last_take;
    Unreported unreported;
    for (;;) {
      const std::optional<std::size_t> file = take(taker);
      if (file) {
        const auto now = std::chrono::steady_clock::now();
        if (last_take) {
          per_file = now - *last_take;
          note_pace(per_file);
        } else {
          per_file = std::chrono::nanoseconds(pace.load(std::memory_order_relaxed));
        }
        last_take = now;
        // Tiny files bring workers in one at a time, each arrival the next if
        // need be; longer ones all the need at once, since a file is worth more
        // than the wait for a thread.
        call_workers(per_file, false,
                     per_file.count() == 0 || per_file >= TINY_FILE ? SIZE_MAX : 1);
        if (!scratch) scratch.emplace();
        if (hash_one(*file, taker, &*scratch, spread_scratch)) {
          count_hashed(unreported, std::chrono::steady_clock::now());
        }
        continue;
      }
      last_take.reset();
      report(unreported);
      if (queue.closed()) {
        // A run being claimed is looked at again once it is published.
        if (!queue.any_to_take()) return;
        std::this_thread::yield();
        continue;
      }
      sleep(me);
    }
  }

  // Keeps `pace` within a factor of two of the last file's time, so that a
  // worker just arrived, and the owner, call others at the pace of the tree
  // without every file writing to a line all workers read.
  void note_pace(std::chrono::nanoseconds per_file) {
    const std::int64_t now = per_file.count();
    const std::int64_t known = pace.load(std::memory_order_relaxed);
    if (now > 2 * known || 2 * now < known) pace.store(now, std::memory_order_relaxed);
  }

  // Until woken, unless files or the end come first.
  void sleep(Sleeper& me) {
    idle_workers.add(me);
    // Files handed over before the announcement are seen here; a hand-over
    // after it sees the sleeper.
    if ((queue.any_to_take() || queue.closed()) && idle_workers.withdraw(me)) return;
    me.wait();
  }

  // Opens keep waiting for the device: from now on the threads take runs of
  // files, which keep reads queued at as many places as there are threads.
  void take_runs() { queue.take_runs_of(RUN_FILES); }

  // ---- hashing ----

  // The threads the file that `taker` is about to hash may take, its own
  // included: once the list is complete, those that neither the files in
  // progress nor the files not yet taken would keep busy, shared between the
  // latter and this one. While files are taken in runs, of a tree not in
  // memory, the reads set the pace: none.
  std::size_t threads_for_next_file() const {
    if (!list_complete.load(std::memory_order_relaxed) || queue.run_files() > 1) return 1;
    const std::size_t all = threads.workers + 1;
    const std::size_t untaken = queue.waiting();
    std::size_t busy = untaken + 1;  // this one's included
    for (std::size_t taker = 0; taker < all && busy < all; ++taker) {
      busy += loads[taker].threads.load(std::memory_order_relaxed);
    }
    return busy >= all ? 1 : 1 + (all - busy) / (untaken + 1);
  }

  // True when the file was hashed.
  // `scratch`: the worker's, or none for the owner's thread, which keeps its own.
  bool hash_one(std::size_t file, std::size_t taker, HashingScratch* scratch,
                std::optional<SpreadScratch>& spread_scratch) {
    if (stopping.load(std::memory_order_relaxed)) return false;
    if (file > first_failure.load(std::memory_order_relaxed)) return false;  // start nothing later
    if (hooks != nullptr) hooks->opening(file);
    platform::FirstRead first_read = platform::FirstRead::NotAsked;
    platform::FirstRead first_open = platform::FirstRead::NotAsked;
    std::chrono::nanoseconds open_took{0};
    const bool ask = read_ahead.asks(file);
    const std::size_t spread = loads != nullptr ? threads_for_next_file() : 1;
    Status hashed;
    if (spread > 1) {
      loads[taker].threads.store(spread_threads_taken(algorithms, spread),
                                 std::memory_order_relaxed);
      if (hooks != nullptr) hooks->spreading(file, spread);
      if (!spread_scratch) spread_scratch.emplace();
      hashed = hash_file_spread_into(files.path(file), algorithms, nullptr, table.row(file),
                                     {.stop = &stopping, .first_read = ask ? &first_read : nullptr},
                                     SpreadThreads{.limit = spread, .start = threads.start},
                                     &*spread_scratch);
    } else {
      if (loads != nullptr) loads[taker].threads.store(1, std::memory_order_relaxed);
      hashed = hash_file_into(files.path(file), algorithms, nullptr, table.row(file),
                              {.stop = &stopping,
                               .first_read = ask ? &first_read : nullptr,
                               .first_open = ask ? &first_open : nullptr,
                               .open_took = ask ? &open_took : nullptr,
                               .scratch = scratch});
    }
    if (loads != nullptr) loads[taker].threads.store(0, std::memory_order_relaxed);
    if (ask) {
      read_ahead.heard(file, first_read, first_open, open_took);
      if (queue.run_files() == 1 && read_ahead.opens_wait()) take_runs();
    }
    if (!hashed) {
      if (stopping.load(std::memory_order_relaxed)) return false;
      if (failures != nullptr) {
        failures->file_failed(file, std::move(hashed.error()));
      } else {
        record_failure(file, std::move(hashed.error()));
      }
      if (hooks != nullptr) hooks->failed(file);
      return false;
    }
    return true;
  }

  void count_hashed(Unreported& unreported, std::chrono::steady_clock::time_point now) {
    if (unreported.files++ == 0) unreported.since = now;
    if (unreported.files == FILES_PER_REPORT || now - unreported.since >= REPORT_EVERY) {
      report(unreported);
    }
  }

  void report(Unreported& unreported) {
    if (unreported.files != 0) progress.advance(std::exchange(unreported.files, 0));
  }

  // The failure log: the error of the earliest file in list order that failed.
  void record_failure(std::size_t file, Error error) {
    Error failure_here = std::move(error).context(
        fmt::format("Falha ao calcular hash de: {}", platform::path_text(files.path(file))));
    {
      std::lock_guard lock(failure_mutex);
      if (file >= first_failure.load(std::memory_order_relaxed)) return;
      first_failure.store(file, std::memory_order_relaxed);
      failure = std::move(failure_here);
    }
    read_ahead.stop();  // the files ahead will not be hashed
  }

  // ---- the end ----

  void close_and_join(bool help) {
    list_complete.store(true, std::memory_order_relaxed);
    queue.close();
    idle_workers.wake_all();
    if (help) {
      prepare_owner_once();
      Unreported unreported;
      while (const std::optional<std::size_t> file = take(owner_taker())) {
        if (hash_one(*file, owner_taker(), nullptr, owner_spread_scratch)) {
          count_hashed(unreported, std::chrono::steady_clock::now());
        }
      }
      report(unreported);
      // Its buffers go now, not with the batch, which may outlive the work.
      owner_spread_scratch.reset();
    }
    read_ahead.end();
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(threads_mutex);
      no_more_threads = true;
      ending = std::move(workers);
    }
    for (std::thread& thread : ending) thread.join();
  }

  platform::PathList files;
  DigestTable table;
  const std::vector<HashAlgorithm> algorithms;
  ProgressSink& progress;
  FileFailureSink* const failures;  // none: the first failure stops the batch
  const BatchThreads threads;
  BatchTestHooks* const hooks;
  bool started = false;                // owner only: a file was handed over
  bool stopped = false;                // owner only: `stop` was called
  std::optional<Status> finished;      // owner only: what `finish` returned
  std::size_t taken_at_hand_over = 0;  // owner only: the files taken at the last hand-over

  FileQueue queue;
  alignas(CACHE_LINE) std::atomic<bool> stopping{false};
  // The lowest position of a file that failed; no later file is started.
  std::atomic<std::size_t> first_failure{SIZE_MAX};
  std::mutex failure_mutex;      // taken only on a failure
  std::optional<Error> failure;  // the error of `first_failure`

  // About how long a file takes: a worker's last, within a factor of two.
  alignas(CACHE_LINE) std::atomic<std::int64_t> pace{0};
  std::atomic<bool> calling{false};  // someone is bringing workers in
  std::atomic<bool> all_workers_started;
  std::atomic<std::size_t> started_workers{0};
  std::mutex threads_mutex;  // taken to start workers and to join them
  std::vector<std::thread> workers;
  bool no_more_threads = false;
  Sleepers idle_workers;
  std::unique_ptr<Sleeper[]> sleepers;  // one for each worker

  // Set once the owner says the list will not grow: files may be spread.
  alignas(CACHE_LINE) std::atomic<bool> list_complete{false};
  // One for each taker, the owner last; none where files are never spread.
  const std::unique_ptr<TakerLoad[]> loads;
  std::optional<SpreadScratch> owner_spread_scratch;  // owner only

  ReadAhead read_ahead;
};

HashingBatch::HashingBatch(std::span<const HashAlgorithm> algorithms, ProgressSink& progress,
                           FileFailureSink* failures, BatchThreads threads)
    : HashingBatch(platform::PathList(), algorithms, progress, failures, std::move(threads)) {}

HashingBatch::HashingBatch(platform::PathList files, std::span<const HashAlgorithm> algorithms,
                           ProgressSink& progress, FileFailureSink* failures, BatchThreads threads)
    : state_(std::make_unique<State>(std::move(files), algorithms, progress, failures,
                                     std::move(threads))) {}

HashingBatch::~HashingBatch() { stop(); }

platform::PathList& HashingBatch::files() { return state_->files; }
DigestTable& HashingBatch::table() { return state_->table; }

void HashingBatch::hash_up_to(std::size_t files) {
  State& state = *state_;
  state.table.grow_to(files);
  // A hand-over after the end would start threads that nobody joins.
  if (state.stopped || state.finished) return;
  state.started = true;
  // The paths and rows up to `files` are ready before any worker sees them.
  const std::size_t taken = state.queue.taken();
  const bool stuck = taken == state.taken_at_hand_over && taken < state.queue.handed();
  state.taken_at_hand_over = taken;
  state.queue.hand_over(files);
  state.call_workers(std::chrono::nanoseconds(state.pace.load(std::memory_order_relaxed)), stuck,
                     1);
}

Status HashingBatch::finish() {
  State& state = *state_;
  if (!state.finished) {
    if (state.stopped) {
      state.finished = fail(std::string(HASHING_STOPPED));
    } else {
      if (state.started) state.close_and_join(true);
      state.finished = state.failure ? fail(*state.failure) : Status();
    }
  }
  return *state.finished;
}

void HashingBatch::stop() {
  State& state = *state_;
  state.stopping.store(true, std::memory_order_relaxed);
  if (state.stopped || state.finished) return;
  state.stopped = true;
  if (state.started) state.close_and_join(false);
}

void HashingBatch::no_more_files() { state_->list_complete.store(true, std::memory_order_relaxed); }

bool HashingBatch::reads_ahead() const { return state_->read_ahead.started(); }

Result<DigestTable> hash_files_parallel(platform::PathList files,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress, BatchThreads threads) {
  const std::size_t count = files.size();
  HashingBatch batch(std::move(files), algorithms, progress, nullptr, std::move(threads));
  batch.no_more_files();
  batch.hash_up_to(count);
  if (auto finished = batch.finish(); !finished) return fail(std::move(finished.error()));
  return std::move(batch.table());
}

}  // namespace quenvale
