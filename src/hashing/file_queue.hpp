#pragma once
/// The order in which the threads of a batch take its files: how many have
/// been handed over, which is the next to take, and whether any more will
/// come. The batch's owner hands files over and closes the queue; any thread
/// takes, and any thread reads where the queue stands.
///
/// Files are taken one at a time in list order, or, once the batch asks for
/// it, in runs: each thread takes a run of consecutive files for itself, one
/// after another, so that the threads work on files apart in the list rather
/// than all on the same few (on a tree whose metadata is not in memory, files
/// next to each other in a folder have theirs in the same block, and threads
/// that open them at once all wait on the one read of it). A thread that finds
/// no run to take helps the others through theirs, one file at a time, so
/// that a file that takes long never holds back the rest of its run.
///
/// Handing over, closing and taking are sequentially consistent, and so is
/// every read of where the queue stands except `waiting`'s: a thread that
/// announces it sleeps and then looks at the queue, and one that moves the
/// queue and then looks for sleepers, cannot both miss the other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace quenvale {

class FileQueue {
 public:
  /// Runs are taken by `takers` threads, each under its own number below it.
  explicit FileQueue(std::size_t takers);

  /// Files 0 to `files` may be taken. REQUIRES: not closed; never fewer than before.
  void hand_over(std::size_t files) { published_.store(files, std::memory_order_seq_cst); }
  /// No file will be handed over any more.
  void close() { published_.fetch_or(CLOSED, std::memory_order_seq_cst); }

  std::size_t handed() const { return published_.load(std::memory_order_seq_cst) & ~CLOSED; }
  bool closed() const { return (published_.load(std::memory_order_seq_cst) & CLOSED) != 0; }
  /// Files taken so far, alone or into runs: the next to take.
  std::size_t taken() const { return next_.load(std::memory_order_seq_cst); }
  /// Files handed over and not yet taken, as one thread sees it: a hint.
  std::size_t waiting() const {
    const std::size_t limit = handed();
    const std::size_t taken = next_.load(std::memory_order_relaxed);
    return limit > taken ? limit - taken : 0;
  }
  /// The files waiting that a thread can take now: in runs, while files may
  /// still come, only whole runs are taken.
  std::size_t takeable() const {
    const std::size_t files = waiting();
    return files < run_files() && !closed() ? 0 : files;
  }

  /// From now on the files are taken in runs of `files`. REQUIRES: `files`
  /// below RUN_FILES_LIMIT; called once.
  void take_runs_of(std::size_t files) { run_files_.store(files, std::memory_order_relaxed); }
  std::size_t run_files() const { return run_files_.load(std::memory_order_relaxed); }
  static constexpr std::size_t RUN_FILES_LIMIT = 1024;

  /// The next file for the thread numbered `taker`: the next in list order,
  /// or in runs the next of its own run, else the first of a new run, else
  /// the next of another thread's run.
  std::optional<std::size_t> take(std::size_t taker) {
    if (run_files() == 1) return take_next();
    return take_in_runs(taker);
  }
  /// Whether `take` could give a file now, from the queue or from a run, or
  /// soon, from a run another thread is claiming.
  bool any_to_take() const;

 private:
  static constexpr std::size_t CLOSED = ~(SIZE_MAX >> 1);  // the top bit of `published_`
  static constexpr std::size_t CACHE_LINE = 64;

  // A thread's run: the next file of it (high half) and the end (low half).
  // Positions fit in 32 bits: a path list holds at most 2^28 paths.
  struct alignas(CACHE_LINE) Run {
    std::atomic<std::uint64_t> next_and_end{0};
  };

  std::optional<std::size_t> take_next() {
    std::size_t file = next_.load(std::memory_order_relaxed);
    do {
      if (file >= handed()) return std::nullopt;
    } while (!next_.compare_exchange_weak(file, file + 1, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
    return file;
  }
  std::optional<std::size_t> take_in_runs(std::size_t taker);
  std::optional<std::size_t> claim_run(Run& mine);
  static std::optional<std::size_t> take_from(Run& run);

  // Files handed over so far, and CLOSED.
  std::atomic<std::size_t> published_{0};
  std::atomic<std::size_t> run_files_{1};
  // On a line of its own: every file moves it, while `published_` changes
  // only at a hand-over.
  alignas(CACHE_LINE) std::atomic<std::size_t> next_{0};
  // Threads between the claim of a run and its publication: its files are
  // neither in the queue nor in a run that others can see.
  std::atomic<std::size_t> claiming_{0};
  const std::size_t takers_;
  const std::unique_ptr<Run[]> runs_;  // one for each taker
};

}  // namespace quenvale
