/*
 * Keeps the announced sleepers in a list ordered by announcement, its length mirrored in an atomic
 * so that wakers pass an empty list without locking; whoever removes an entry settles who wakes
 * it.
 */
#include "hashing/sleepers.hpp"

#include <algorithm>

namespace quenvale {

void Sleeper::wake() {
  std::lock_guard lock(mutex_);
  // Stays set when the wake comes before the wait, which then returns at once; two wakes before
  // one wait count as one.
  woken_ = true;
  woken_up_.notify_one();
}

void Sleeper::wait() {
  std::unique_lock lock(mutex_);
  woken_up_.wait(lock, [this] { return woken_; });
  woken_ = false;
}

Sleepers::Sleepers(std::size_t capacity) { sleeping_.reserve(capacity); }

void Sleepers::add(Sleeper& sleeper) {
  std::lock_guard lock(mutex_);
  sleeping_.push_back(&sleeper);
  count_.store(sleeping_.size(), std::memory_order_seq_cst);
}

bool Sleepers::withdraw(Sleeper& sleeper) {
  std::lock_guard lock(mutex_);
  const auto at = std::find(sleeping_.begin(), sleeping_.end(), &sleeper);
  if (at == sleeping_.end()) return false;
  sleeping_.erase(at);
  count_.store(sleeping_.size(), std::memory_order_seq_cst);
  return true;
}

Sleeper* Sleepers::take() {
  if (count_.load(std::memory_order_seq_cst) == 0) return nullptr;
  std::lock_guard lock(mutex_);
  if (sleeping_.empty()) return nullptr;
  Sleeper* sleeper = sleeping_.back();
  sleeping_.pop_back();
  count_.store(sleeping_.size(), std::memory_order_seq_cst);
  return sleeper;
}

void Sleepers::wake_oldest() {
  if (count_.load(std::memory_order_seq_cst) == 0) return;
  Sleeper* oldest = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (sleeping_.empty()) return;
    oldest = sleeping_.front();
    sleeping_.erase(sleeping_.begin());
    count_.store(sleeping_.size(), std::memory_order_seq_cst);
  }
  // Outside the list's lock, so that the woken thread can announce itself again without waiting
  // for this one.
  oldest->wake();
}

// Locks anew for each sleeper, so one announced meanwhile is woken too.
void Sleepers::wake_all() {
  while (Sleeper* sleeper = take()) sleeper->wake();
}

}  // namespace quenvale
