// What an interruption deletes, the same on every system: which slots are
// armed, and the handshake between the main thread, which arms and disarms
// them, and a handler that may run on another thread meanwhile.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "platform/removal_slots.hpp"

namespace quenvale::platform {

namespace {

// Sequentially consistent throughout: the handler announces itself, then reads
// the slots; the main thread changes a slot, then looks for that announcement.
// In the one order of all these operations, a handler that found a slot armed
// announced itself before the main thread disarmed it, so the main thread
// sees the announcement before it could free or rewrite what the handler is
// reading.
std::atomic<bool> armed[removal::SLOTS];
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// A handler is deleting the files and is about to end the process: the main
// thread must not change what it reads, and has nothing left to do.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

RemovedIfInterrupted::RemovedIfInterrupted(PathView path) {
  for (std::size_t slot = 0; slot < removal::SLOTS; ++slot) {
    if (armed[slot].load()) continue;  // only this thread arms, so it stays free
    if (ending.load()) wait_for_the_end();
    if (!removal::keep(slot, path)) return;
    armed[slot].store(true);
    slot_ = slot;
    return;
  }
}

void RemovedIfInterrupted::release() {
  const std::size_t slot = std::exchange(slot_, NONE);
  if (slot == NONE) return;
  armed[slot].store(false);
  // A handler may have found it armed and be deleting through it now.
  if (ending.load()) wait_for_the_end();
  removal::forget(slot);
}

void removal::remove_armed_files() {
  ending.store(true);
  for (std::size_t slot = 0; slot < SLOTS; ++slot) {
    if (armed[slot].load()) remove(slot);
  }
}

}  // namespace quenvale::platform
