#pragma once
/// A sign of life while the files of a tree are listed, which on a slow or
/// cold disk, or a network share, can take minutes.
///
/// Once a listing has lasted SHOW_AFTER, one line shows a spinner,
/// "Listando arquivos...", the files found so far and the time the listing
/// has taken. A thread of its own redraws it every TICK, since a listing may
/// wait in one call to the system for long, under the rules of the progress
/// bar that draws it (at most 20 redraws a second, one row cut to the
/// terminal's width). Ending erases the line, before anything else is
/// printed. Where the target does not draw, no thread is started.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

#include "dialogue/progress.hpp"
#include "input/enumeration.hpp"
#include "platform/paths.hpp"

namespace quenvale {

inline constexpr std::string_view LISTING_TEMPLATE =
    "{spinner} {msg} encontrados: {pos} [{elapsed_precise}]";

/// Passes what the listing tells on to `next`, and shows it. The listing's
/// thread tells it, and the thread that made it ends it.
class ListingLine final : public ListingObserver {
 public:
  static constexpr std::chrono::milliseconds SHOW_AFTER{500};
  static constexpr std::chrono::milliseconds TICK{100};

  /// The listing starts now, by `clock`.
  ListingLine(ListingObserver& next, DrawTarget target, ProgressClock clock = steady_clock_now);
  /// Ends the line.
  ~ListingLine();
  ListingLine(const ListingLine&) = delete;
  ListingLine& operator=(const ListingLine&) = delete;

  void files_listed(const platform::PathList& list) override;
  void files_found(std::size_t found) override;

  /// The listing has ended: the line is erased, if it was drawn, and never
  /// drawn again.
  void end();

 private:
  void draw_until_ended();

  ListingObserver& next_;
  const DrawTarget target_;
  const ProgressClock clock_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::size_t> found_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;  // guarded by mutex_
  std::thread drawer_;
};

}  // namespace quenvale
