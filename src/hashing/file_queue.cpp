#include "hashing/file_queue.hpp"

#include <algorithm>

namespace quenvale {

namespace {

constexpr std::uint64_t pack(std::uint64_t next, std::uint64_t end) { return next << 32 | end; }
constexpr std::size_t next_of(std::uint64_t run) { return static_cast<std::size_t>(run >> 32); }
constexpr std::size_t end_of(std::uint64_t run) {
  return static_cast<std::size_t>(run & 0xFFFF'FFFF);
}

}  // namespace

FileQueue::FileQueue(std::size_t takers)
    : takers_(takers), runs_(std::make_unique<Run[]>(takers)) {}

std::optional<std::size_t> FileQueue::take_from(Run& run) {
  // Acquire: the run's files were handed over before its taker stored it.
  std::uint64_t now = run.next_and_end.load(std::memory_order_acquire);
  for (;;) {
    const std::size_t file = next_of(now);
    if (file >= end_of(now)) return std::nullopt;
    if (run.next_and_end.compare_exchange_weak(now, pack(file + 1, end_of(now)),
                                               std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
      return file;
    }
  }
}

std::optional<std::size_t> FileQueue::take_in_runs(std::size_t taker) {
  Run& mine = runs_[taker];
  if (const std::optional<std::size_t> file = take_from(mine)) return file;
  if (const std::optional<std::size_t> file = claim_run(mine)) return file;
  for (std::size_t k = 1; k < takers_; ++k) {
    if (const std::optional<std::size_t> file = take_from(runs_[(taker + k) % takers_])) {
      return file;
    }
  }
  return std::nullopt;
}

// A new run: whole while files may still come, so that the threads spread out
// over the list rather than share the few files just handed over. The claim
// is announced first and withdrawn once the run is published: a thread that
// finds nothing to take meanwhile sees the announcement (`any_to_take`) and
// looks again, rather than leave the run's files to this thread alone.
std::optional<std::size_t> FileQueue::claim_run(Run& mine) {
  claiming_.fetch_add(1, std::memory_order_seq_cst);
  const std::size_t files = run_files();
  std::size_t first = next_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t limit = handed();
    if (first >= limit || (limit - first < files && !closed())) break;
    const std::size_t end = std::min(limit, first + files);
    if (next_.compare_exchange_weak(first, end, std::memory_order_seq_cst,
                                    std::memory_order_relaxed)) {
      // Only this thread stores into its own run, and only once it is spent:
      // no helper can hold a stale view of it that a store would undo, since
      // positions only grow.
      mine.next_and_end.store(pack(first + 1, end), std::memory_order_release);
      claiming_.fetch_sub(1, std::memory_order_seq_cst);
      return first;
    }
  }
  claiming_.fetch_sub(1, std::memory_order_seq_cst);
  return std::nullopt;
}

bool FileQueue::any_to_take() const {
  // First: a claim withdrawn before this look has its run published already,
  // and one announced after it can find no file this thread could not.
  if (claiming_.load(std::memory_order_seq_cst) != 0) return true;
  if (takeable() != 0) return true;
  if (run_files() == 1) return false;
  for (std::size_t k = 0; k < takers_; ++k) {
    const std::uint64_t run = runs_[k].next_and_end.load(std::memory_order_seq_cst);
    if (next_of(run) < end_of(run)) return true;
  }
  return false;
}

}  // namespace quenvale
