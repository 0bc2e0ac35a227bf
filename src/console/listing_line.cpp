/*
 * Relays the listing's counts to the next observer while a second thread draws them. The count
 * crosses in a relaxed atomic, as no other data depends on it; the mutex guards only the end flag.
 */
#include "console/listing_line.hpp"

#include <optional>
#include <system_error>
#include <utility>

namespace quenvale {

ListingLine::ListingLine(ListingObserver& next, DrawTarget target, ProgressClock clock)
    : next_(next), target_(std::move(target)), clock_(std::move(clock)), start_(clock_()) {
  if (!target_.write) return;
  try {
    drawer_ = std::thread([this] { draw_until_ended(); });
  } catch (const std::system_error&) {
    // No thread to spare: the listing goes on without its line.
  }
}

ListingLine::~ListingLine() { end(); }

void ListingLine::files_listed(const platform::PathList& list) {
  found_.store(list.size(), std::memory_order_relaxed);
  next_.files_listed(list);
}

void ListingLine::files_found(std::size_t found) {
  found_.store(found, std::memory_order_relaxed);
  next_.files_found(found);
}

void ListingLine::end() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the drawer cannot test the flag, miss the notification and sleep out
    // a whole tick.
    ended_ = true;
  }
  wake_.notify_one();
  // Not joinable when no thread was started or an earlier call has joined it, so the destructor
  // may follow an explicit end.
  if (drawer_.joinable()) drawer_.join();
}

void ListingLine::draw_until_ended() {
  // Dropped in progress when the listing ends, which erases its line.
  std::optional<ConsoleProgress> line;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, TICK, [this] { return ended_; })) {
    if (clock_() - start_ < SHOW_AFTER) continue;
    const std::size_t found = found_.load(std::memory_order_relaxed);
    if (line) {
      line->advance_to(found);  // moves the spinner on
      continue;
    }
    line.emplace(0, target_, clock_);
    // Counts the time from the listing's start, not from the line's first appearance.
    line->measure_from(start_);
    line->apply_template(LISTING_TEMPLATE);
    line->advance_to(found);
    line->set_text("Listando arquivos...");
  }
}

}  // namespace quenvale
