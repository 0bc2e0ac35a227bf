#include "hashing/batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "hashing/file_digest.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quenvale {

namespace {

// What every thread that hashes files of a batch does once, before its first.
void prepare_worker_once() {
  thread_local const bool prepared = (platform::prepare_file_worker_thread(), true);
  (void)prepared;
}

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

// Reading ahead on a cold tree: enough readers that the device always has
// requests queued while the workers hash, and a window that stays within what
// the page cache keeps for the workers to find.
constexpr std::size_t FILES_AHEAD = 64;
// Readers are woken each time the hashing has taken this many more files.
constexpr std::size_t AHEAD_STEP = 8;
// Whether reads wait for the device is asked of one file in ASK_EVERY: the
// read that asks costs more than a plain one, which on a tree of empty files
// would show. Reading ahead starts once DEVICE_READS_TO_READ_AHEAD of those
// asked among EVIDENCE_WINDOW neighbours in the list had content that had to
// come from the device: a stray wait on a tree in memory (a page the system
// is busy with) starts nothing.
constexpr std::size_t ASK_EVERY = 8;
constexpr std::uint32_t DEVICE_READS_TO_READ_AHEAD = 4;
constexpr std::size_t EVIDENCE_WINDOW = 256;
// After a file system refuses to read from memory alone, the files next in
// list order, most likely on the same one, do not ask.
constexpr std::size_t FILES_NOT_ASKING = 256;

constexpr std::size_t CACHE_LINE = 64;
// A worker counts the files it hashed in the progress FILES_PER_REPORT at a
// time, or once REPORT_EVERY has passed, or before it sleeps: every thread
// moving one counter for every file of a tree of tiny files costs more than
// the files.
constexpr std::uint64_t FILES_PER_REPORT = 64;
constexpr std::chrono::nanoseconds REPORT_EVERY = std::chrono::milliseconds(5);

// The top bit of `published`: no file will be handed over any more.
constexpr std::size_t CLOSED = ~(SIZE_MAX >> 1);

// Where one thread sleeps, alone, until it is woken: a condition variable
// that never has more than one waiter, so that waking it never waits for
// threads woken before (as a shared one's notify may, for those not yet
// back on a processor). It outlives the thread: a waker may still be inside
// the unlock of its mutex when the woken thread runs on and ends.
struct Sleeper {
  std::mutex mutex;
  std::condition_variable woken_up;
  bool woken = false;

  void wake() {
    std::lock_guard lock(mutex);
    woken = true;
    woken_up.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    woken_up.wait(lock, [this] { return woken; });
    woken = false;
  }
};

// The threads of one kind that sleep, each on its own `Sleeper`.
class Sleepers {
 public:
  // Announces `sleeper`; the caller then checks for work once more, and
  // either `withdraw`s or waits on it.
  void add(Sleeper& sleeper) {
    std::lock_guard lock(mutex_);
    sleeping_.push_back(&sleeper);
    count_.store(sleeping_.size(), std::memory_order_seq_cst);
  }
  // False when someone has taken `sleeper` to wake it: the wake is on its way.
  bool withdraw(Sleeper& sleeper) {
    std::lock_guard lock(mutex_);
    const auto at = std::find(sleeping_.begin(), sleeping_.end(), &sleeper);
    if (at == sleeping_.end()) return false;
    sleeping_.erase(at);
    count_.store(sleeping_.size(), std::memory_order_seq_cst);
    return true;
  }
  // The sleeper most recently announced, taken out, or none.
  Sleeper* take() {
    if (count_.load(std::memory_order_seq_cst) == 0) return nullptr;
    std::lock_guard lock(mutex_);
    if (sleeping_.empty()) return nullptr;
    Sleeper* sleeper = sleeping_.back();
    sleeping_.pop_back();
    count_.store(sleeping_.size(), std::memory_order_seq_cst);
    return sleeper;
  }
  bool any() const { return count() != 0; }
  std::size_t count() const { return count_.load(std::memory_order_seq_cst); }

 private:
  std::mutex mutex_;
  std::vector<Sleeper*> sleeping_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace

std::optional<std::thread> start_system_thread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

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
        bytes_ahead(
            std::min<std::uint64_t>(READ_BUFFER_SIZE, platform::read_ahead_room() / FILES_AHEAD)),
        all_workers_started(threads.workers == 0),
        sleepers(std::make_unique<Sleeper[]>(threads.workers + threads.readers)) {}

  // ---- taking files ----

  // Sequentially consistent: a thread that announces it sleeps and then looks
  // for files, and the owner that hands files over and then looks for
  // sleepers, cannot both miss the other.
  std::size_t handed() const { return published.load(std::memory_order_seq_cst) & ~CLOSED; }
  bool closed() const { return (published.load(std::memory_order_seq_cst) & CLOSED) != 0; }
  std::size_t waiting() const {
    const std::size_t limit = handed();
    const std::size_t taken = next.load(std::memory_order_relaxed);
    return limit > taken ? limit - taken : 0;
  }

  // The next file in list order, if one has been handed over.
  std::optional<std::size_t> take() {
    std::size_t file = next.load(std::memory_order_relaxed);
    do {
      if (file >= handed()) return std::nullopt;
    } while (!next.compare_exchange_weak(file, file + 1, std::memory_order_relaxed));
    if (reading_ahead.load(std::memory_order_relaxed) && file % AHEAD_STEP == 0) {
      wake_readers();  // the window ahead moved
    }
    return file;
  }

  // ---- waking and starting workers ----

  // Brings workers in, by waking sleeping ones or starting new ones, while
  // the files waiting call for more than are awake: `at_most` of them (the
  // owner, which lists meanwhile, brings one, and the workers the rest).
  // `per_file` is how long the caller's last file took; `stuck`, that the
  // workers awake have taken no file for a while although files waited.
  void call_workers(std::chrono::nanoseconds per_file, bool stuck, std::size_t at_most) {
    const std::size_t files_waiting = waiting();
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

  bool start_worker() {
    std::unique_lock lock(threads_mutex, std::try_to_lock);
    if (!lock.owns_lock() || no_more_threads || workers.size() >= threads.workers) return false;
    Sleeper& sleeper = sleepers[workers.size()];
    auto thread = threads.start([this, &sleeper] { work(sleeper); });
    if (!thread) {
      all_workers_started.store(true, std::memory_order_relaxed);  // all the system gives
      return false;
    }
    workers.push_back(std::move(*thread));
    started_workers.store(workers.size(), std::memory_order_seq_cst);
    if (workers.size() == threads.workers) {
      all_workers_started.store(true, std::memory_order_relaxed);
    }
    return true;
  }

  // A worker: started or woken for the files waiting, it takes them until
  // none is left, then sleeps until woken again or the batch closes.
  void work(Sleeper& me) {
    prepare_worker_once();
    // Not kept per thread, since this thread ends; made at the first file, so
    // that the workers this one brings in come first.
    std::optional<HashingScratch> scratch;
    // How long the last file took, from one take to the next; not the first
    // after a wake, which pays for the thread's start or its caches gone cold.
    std::chrono::nanoseconds per_file{0};
    std::optional<std::chrono::steady_clock::time_point> last_take;
    Unreported unreported;
    for (;;) {
      const std::optional<std::size_t> file = take();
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
        if (hash_one(*file, &*scratch)) count_hashed(unreported, std::chrono::steady_clock::now());
        continue;
      }
      last_take.reset();
      report(unreported);
      if (closed()) return;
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
    if ((waiting() != 0 || closed()) && idle_workers.withdraw(me)) return;
    me.wait();
  }

  void wake_workers() {
    while (Sleeper* sleeper = idle_workers.take()) sleeper->wake();
  }
  void wake_readers() {
    while (Sleeper* sleeper = idle_readers.take()) sleeper->wake();
  }

  // ---- hashing ----

  // True when the file was hashed.
  // `scratch`: the worker's, or none for the owner's thread, which keeps its own.
  bool hash_one(std::size_t file, HashingScratch* scratch) {
    if (stopping.load(std::memory_order_relaxed)) return false;
    if (file > first_failure.load(std::memory_order_relaxed)) return false;  // start nothing later
    platform::FirstRead first = platform::FirstRead::NotAsked;
    const bool ask = file % ASK_EVERY == 0 && file >= ask_from.load(std::memory_order_relaxed);
    auto hashed = hash_file_into(
        files.path(file), algorithms, nullptr, table.row(file),
        {.stop = &stopping, .first_read = ask ? &first : nullptr, .scratch = scratch});
    if (first == platform::FirstRead::FromDevice) {
      note_device_read(file);
    } else if (first == platform::FirstRead::Refused) {
      std::size_t from = ask_from.load(std::memory_order_relaxed);
      while (from < file + FILES_NOT_ASKING &&
             !ask_from.compare_exchange_weak(from, file + FILES_NOT_ASKING,
                                             std::memory_order_relaxed)) {
      }
    }
    if (!hashed) {
      if (stopping.load(std::memory_order_relaxed)) return false;
      if (failures != nullptr) {
        failures->file_failed(file, std::move(hashed.error()));
      } else {
        record_failure(file, std::move(hashed.error()));
      }
      return false;
    }
    return true;
  }

  // Files a worker has hashed and not yet counted in the progress.
  struct Unreported {
    std::uint64_t files = 0;
    std::chrono::steady_clock::time_point since{};
  };

  void count_hashed(Unreported& unreported, std::chrono::steady_clock::time_point now) {
    if (unreported.files++ == 0) unreported.since = now;
    if (unreported.files == FILES_PER_REPORT || now - unreported.since >= REPORT_EVERY) {
      report(unreported);
    }
  }

  void report(Unreported& unreported) {
    if (unreported.files != 0) progress.advance(std::exchange(unreported.files, 0));
  }

  void record_failure(std::size_t file, Error error) {
    Error failure_here = std::move(error).context(
        fmt::format("Falha ao calcular hash de: {}", platform::path_text(files.path(file))));
    std::lock_guard lock(failure_mutex);
    if (file >= first_failure.load(std::memory_order_relaxed)) return;
    first_failure.store(file, std::memory_order_relaxed);
    failure = std::move(failure_here);
  }

  // ---- reading ahead ----

  // Counts the waits of first reads in windows of neighbouring files.
  void note_device_read(std::size_t file) {
    const std::uint64_t window = file / EVIDENCE_WINDOW;
    std::uint64_t seen = device_reads.load(std::memory_order_relaxed);
    std::uint64_t now;
    do {
      const std::uint64_t seen_window = seen >> 32;
      if (window < seen_window) return;  // an older window, already passed
      const std::uint64_t count = window == seen_window ? (seen & 0xFFFF'FFFF) + 1 : 1;
      now = (window << 32) | count;
    } while (!device_reads.compare_exchange_weak(seen, now, std::memory_order_relaxed));
    if ((now & 0xFFFF'FFFF) >= DEVICE_READS_TO_READ_AHEAD && bytes_ahead != 0 &&
        !reading_ahead.exchange(true, std::memory_order_relaxed)) {
      start_readers();
    }
  }

  void start_readers() {
    std::lock_guard lock(threads_mutex);
    if (no_more_threads) return;
    next_ahead.store(next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    while (readers.size() < threads.readers) {
      Sleeper& sleeper = sleepers[threads.workers + readers.size()];
      auto thread = threads.start([this, &sleeper] { read_ahead(sleeper); });
      if (!thread) break;  // fewer readers, or none: the workers read as they go
      readers.push_back(std::move(*thread));
    }
  }

  bool ahead_ended() const {
    return reading_ahead_ended.load(std::memory_order_acquire) ||
           stopping.load(std::memory_order_relaxed) ||
           first_failure.load(std::memory_order_relaxed) != SIZE_MAX;
  }

  // Takes the files next in line after those being hashed, at most
  // FILES_AHEAD of them ahead, and asks the system to read each.
  void read_ahead(Sleeper& me) {
    prepare_worker_once();
    for (;;) {
      const std::size_t file = next_ahead.fetch_add(1, std::memory_order_relaxed);
      for (;;) {
        if (ahead_ended()) return;
        const std::size_t limit = handed();
        const std::size_t taken = next.load(std::memory_order_relaxed);
        if (file < taken) break;  // the hashing got there first
        if (file < limit && file < taken + FILES_AHEAD) {
          platform::prefetch_file(files.path(file), bytes_ahead);
          break;
        }
        if (file >= limit && closed()) return;
        // Not handed over yet, or too far ahead: until the hashing moves on.
        idle_readers.add(me);
        if (ahead_ended() || next.load(std::memory_order_seq_cst) != taken || handed() != limit) {
          if (idle_readers.withdraw(me)) continue;
        }
        me.wait();
      }
    }
  }

  // ---- the end ----

  void close_and_join(bool help) {
    published.fetch_or(CLOSED, std::memory_order_seq_cst);
    wake_workers();
    if (help) {
      prepare_worker_once();
      Unreported unreported;
      while (const std::optional<std::size_t> file = take()) {
        if (hash_one(*file, nullptr)) count_hashed(unreported, std::chrono::steady_clock::now());
      }
      report(unreported);
    }
    reading_ahead_ended.store(true, std::memory_order_release);
    wake_readers();
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(threads_mutex);
      no_more_threads = true;
      ending = std::move(workers);
      for (std::thread& reader : readers) ending.push_back(std::move(reader));
    }
    for (std::thread& thread : ending) thread.join();
  }

  platform::PathList files;
  DigestTable table;
  const std::vector<HashAlgorithm> algorithms;
  ProgressSink& progress;
  FileFailureSink* const failures;  // none: the first failure stops the batch
  const BatchThreads threads;
  const std::uint64_t bytes_ahead;     // of each file read ahead
  bool started = false;                // owner only: a file was handed over
  bool ended = false;                  // owner only: finished or stopped
  std::size_t taken_at_hand_over = 0;  // owner only: `next` at the last hand-over

  // Files handed over so far, and CLOSED.
  std::atomic<std::size_t> published{0};
  // The next file to take; on a line of its own, since every file moves it
  // and every file reads the flags beside `published`.
  alignas(CACHE_LINE) std::atomic<std::size_t> next{0};
  alignas(CACHE_LINE) std::atomic<bool> stopping{false};
  // The lowest position of a file that failed; no later file is started.
  std::atomic<std::size_t> first_failure{SIZE_MAX};
  std::mutex failure_mutex;      // taken only on a failure
  std::optional<Error> failure;  // the error of `first_failure`

  alignas(CACHE_LINE) Sleepers idle_workers;

  // About how long a file takes: a worker's last, within a factor of two.
  alignas(CACHE_LINE) std::atomic<std::int64_t> pace{0};
  std::atomic<bool> calling{false};  // someone is bringing workers in
  std::atomic<bool> all_workers_started;
  std::atomic<std::size_t> started_workers{0};
  std::mutex threads_mutex;  // taken to start threads and to join them
  std::vector<std::thread> workers;
  std::vector<std::thread> readers;
  bool no_more_threads = false;

  // First reads asked of memory alone from this file on.
  std::atomic<std::size_t> ask_from{0};
  // The window of the latest waits for the device (high half) and their count.
  std::atomic<std::uint64_t> device_reads{0};
  std::atomic<bool> reading_ahead{false};
  std::atomic<bool> reading_ahead_ended{false};
  std::atomic<std::size_t> next_ahead{0};
  Sleepers idle_readers;
  // One for each thread the batch may start, workers first.
  std::unique_ptr<Sleeper[]> sleepers;
};

HashingBatch::HashingBatch(std::span<const HashAlgorithm> algorithms, ProgressSink& progress,
                           FileFailureSink* failures, BatchThreads threads)
    : HashingBatch(platform::PathList(), algorithms, progress, failures, std::move(threads)) {}

HashingBatch::HashingBatch(platform::PathList files, std::span<const HashAlgorithm> algorithms,
                           ProgressSink& progress, FileFailureSink* failures, BatchThreads threads)
    : state_(std::make_unique<State>(std::move(files), algorithms, progress, failures,
                                     std::move(threads))) {}

HashingBatch::~HashingBatch() {
  if (state_->started && !state_->ended) stop();
}

platform::PathList& HashingBatch::files() { return state_->files; }
DigestTable& HashingBatch::table() { return state_->table; }

void HashingBatch::hash_up_to(std::size_t files) {
  State& state = *state_;
  state.table.grow_to(files);
  state.started = true;
  // The paths and rows up to `files` are ready before any worker sees them.
  const std::size_t taken = state.next.load(std::memory_order_relaxed);
  const bool stuck = taken == state.taken_at_hand_over && taken < state.handed();
  state.taken_at_hand_over = taken;
  state.published.store(files, std::memory_order_seq_cst);
  state.call_workers(std::chrono::nanoseconds(state.pace.load(std::memory_order_relaxed)), stuck,
                     1);
}

Status HashingBatch::finish() {
  State& state = *state_;
  if (std::exchange(state.ended, true)) return {};
  if (state.started) state.close_and_join(true);
  if (state.failure) return fail(*state.failure);
  return {};
}

void HashingBatch::stop() {
  State& state = *state_;
  state.stopping.store(true, std::memory_order_relaxed);
  if (std::exchange(state.ended, true) || !state.started) return;
  state.close_and_join(false);
}

bool HashingBatch::reads_ahead() const {
  return state_->reading_ahead.load(std::memory_order_relaxed);
}

Result<DigestTable> hash_files_parallel(platform::PathList files,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress, BatchThreads threads) {
  const std::size_t count = files.size();
  HashingBatch batch(std::move(files), algorithms, progress, nullptr, std::move(threads));
  batch.hash_up_to(count);
  if (auto finished = batch.finish(); !finished) return fail(std::move(finished.error()));
  return std::move(batch.table());
}

}  // namespace quenvale
