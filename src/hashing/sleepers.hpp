#pragma once
/// Where the threads of a batch sleep while there is nothing for them, and
/// how they are woken.
///
/// A `Sleeper` belongs to one thread, which alone waits on it; any thread may
/// wake it. `Sleepers` are the threads of one kind now asleep, each on its
/// own `Sleeper`: every call is safe from any thread. A thread that sleeps
/// announces itself (`add`), looks once more for what it waits for, and then
/// either `withdraw`s or `wait`s; a waker makes what it waits for visible
/// first and then `take`s a sleeper to wake. Announcing and looking for
/// sleepers are sequentially consistent, so that when the sleeper's second
/// look and the waker's look for sleepers fall together, at least one of the
/// two sees the other: provided that the sleeper's own look and the waker's
/// publishing are sequentially consistent too.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quenvale {

/// Where one thread sleeps, alone, until it is woken: a condition variable
/// that never has more than one waiter, so that waking it never waits for
/// threads woken before (as a shared one's notify may, for those not yet
/// back on a processor). It must outlive its thread: a waker may still be
/// inside the unlock of its mutex when the woken thread runs on and ends.
class Sleeper {
 public:
  void wake();
  /// Until `wake` was called, since the last return from here.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable woken_up_;
  bool woken_ = false;
};

/// The threads of one kind that sleep.
class Sleepers {
 public:
  /// At most `capacity` threads sleep here at once: announcing one never
  /// needs memory.
  explicit Sleepers(std::size_t capacity);

  /// Announces `sleeper`; the caller then looks for its work once more, and
  /// either withdraws or waits on it.
  void add(Sleeper& sleeper);
  /// False when a waker has taken `sleeper`: the wake is on its way.
  bool withdraw(Sleeper& sleeper);
  /// The sleeper most recently announced, taken out, or none.
  Sleeper* take();
  /// Wakes the sleeper announced longest ago, if any.
  void wake_oldest();
  /// Wakes every sleeper announced.
  void wake_all();

  std::size_t count() const { return count_.load(std::memory_order_seq_cst); }
  bool any() const { return count() != 0; }

 private:
  std::mutex mutex_;
  std::vector<Sleeper*> sleeping_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace quenvale
