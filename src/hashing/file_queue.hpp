#pragma once
/// The order in which the threads of a batch take its files: how many have
/// been handed over, which is the next to take, and whether any more will
/// come. The batch's owner hands files over and closes the queue; any thread
/// takes, and any thread reads where the queue stands.
///
/// Handing over, closing and taking are sequentially consistent, and so is
/// every read of where the queue stands except `waiting`'s: a thread that
/// announces it sleeps and then looks at the queue, and one that moves the
/// queue and then looks for sleepers, cannot both miss the other.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quenvale {

class FileQueue {
 public:
  /// Files 0 to `files` may be taken. REQUIRES: not closed; never fewer than before.
  void hand_over(std::size_t files) { published_.store(files, std::memory_order_seq_cst); }
  /// No file will be handed over any more.
  void close() { published_.fetch_or(CLOSED, std::memory_order_seq_cst); }

  std::size_t handed() const { return published_.load(std::memory_order_seq_cst) & ~CLOSED; }
  bool closed() const { return (published_.load(std::memory_order_seq_cst) & CLOSED) != 0; }
  /// Files taken so far, the next to take.
  std::size_t taken() const { return next_.load(std::memory_order_seq_cst); }
  /// Files handed over and not yet taken, as one thread sees it: a hint.
  std::size_t waiting() const {
    const std::size_t limit = handed();
    const std::size_t taken = next_.load(std::memory_order_relaxed);
    return limit > taken ? limit - taken : 0;
  }

  /// The next file in list order, if one has been handed over.
  std::optional<std::size_t> take() {
    std::size_t file = next_.load(std::memory_order_relaxed);
    do {
      if (file >= handed()) return std::nullopt;
    } while (!next_.compare_exchange_weak(file, file + 1, std::memory_order_seq_cst,
                                          std::memory_order_relaxed));
    return file;
  }

 private:
  static constexpr std::size_t CLOSED = ~(SIZE_MAX >> 1);  // the top bit of `published_`
  static constexpr std::size_t CACHE_LINE = 64;

  // Files handed over so far, and CLOSED.
  std::atomic<std::size_t> published_{0};
  // On a line of its own: every file moves it, while `published_` changes
  // only at a hand-over.
  alignas(CACHE_LINE) std::atomic<std::size_t> next_{0};
};

}  // namespace quenvale
