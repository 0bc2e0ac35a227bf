#pragma once
/// Counts the progress of hashing that starts before it can be shown, then
/// passes it on: work handed out while the listing goes on keeps its count,
/// and what shows it tells the time of the work, not of the showing.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/hashing_status.hpp"
#include "hashing/progress_sink.hpp"

namespace quenvale {

/// Runs from `begin`, when the first unit is handed out, to the last advance.
/// Advances are safe from any thread; the rest belongs to the thread that owns
/// the hashing, and a status once shown must outlive every advance.
class ProgressRelay final : public ProgressSink {
 public:
  /// Without a clock no time is kept (for progress nobody sees): the status
  /// then keeps its own.
  explicit ProgressRelay(ProgressClock clock = steady_clock_now) : clock_(std::move(clock)) {}

  void advance(std::uint64_t n) override {
    // The time before the count, so that whoever sees the count sees the time.
    if (clock_) note_time(clock_().time_since_epoch().count());
    const std::uint64_t done = done_.fetch_add(n, std::memory_order_acq_rel) + n;
    if (HashingStatus* status = status_.load(std::memory_order_acquire)) {
      status->phase_advanced(done);
    }
  }
  /// The work begins now; later calls change nothing.
  void begin() {
    if (clock_ && !began_) began_ = clock_();
  }
  /// From now on `status` is told the count, a phase of `total` files
  /// starting from what is done already, and its time from `begin`.
  void show(HashingStatus& status, std::uint64_t total) {
    const std::uint64_t done = done_.load(std::memory_order_acquire);
    status.phase_started({HashingUnit::Files, total, done, began_,
                          began_ && done > 0 ? std::optional(last_advance()) : std::nullopt});
    status_.store(&status, std::memory_order_release);
    // What was done before the status was there to be told, told now.
    const std::uint64_t since = done_.load(std::memory_order_acquire);
    if (since != done) status.phase_advanced(since);
  }
  /// The phase shown ended, its time standing at the last advance.
  /// REQUIRES: every advance has returned.
  void end(bool completed) {
    HashingStatus* status = status_.exchange(nullptr, std::memory_order_acq_rel);
    if (status == nullptr) return;
    status->phase_ended(completed, began_ ? std::optional(last_advance()) : std::nullopt);
  }
  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }

 private:
  void note_time(SteadyTime::rep now) {
    SteadyTime::rep last = last_advance_.load(std::memory_order_relaxed);
    while (last < now &&
           !last_advance_.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
  }
  SteadyTime last_advance() const {
    const SteadyTime::rep last = last_advance_.load(std::memory_order_relaxed);
    // Nothing advanced: the work ended as it began.
    if (last == std::numeric_limits<SteadyTime::rep>::min()) return *began_;
    return SteadyTime(SteadyTime::duration(last));
  }

  const ProgressClock clock_;
  std::optional<SteadyTime> began_;
  std::atomic<HashingStatus*> status_{nullptr};
  // Alone on their cache line: every worker writes both after each file, and
  // the fields above, which every advance reads, would miss on every core.
  alignas(64) std::atomic<std::uint64_t> done_{0};
  std::atomic<SteadyTime::rep> last_advance_{std::numeric_limits<SteadyTime::rep>::min()};
};

}  // namespace quenvale
