#pragma once
/// The process: its worker threads, the local time, its end, and how an
/// interruption ends it.
///
/// Safe from any thread.

#include <cstdint>
#include <ctime>
#include <utility>

#include "platform/paths.hpp"

namespace quenvale::platform {

/// Readies the calling thread for opening and closing many files on its own.
/// On Linux it gets a private table of open files: threads that share one
/// queue on its lock at every open and close, which with many small files
/// costs more than reading them. Files the thread opens afterwards are its
/// own; standard streams and files opened before stay usable. Best effort.
void prepare_file_worker_thread();

/// Ends the process with `status` once the dialogue's output is flushed.
[[noreturn]] void end_process(int status);

/// Has an interrupted run end as the system ends an interrupted program, with
/// the file of the live `RemovedIfInterrupted` deleted first. Interruptions
/// are Ctrl+C, SIGTERM and SIGHUP on POSIX (one the process was started to
/// ignore stays ignored); on Windows Ctrl+C, Ctrl+Break, closing the console
/// window, taskkill without /F, logging off (where the session can be the
/// run's own: its window station is visible) and shutting down, all ending as
/// Ctrl+C does. Call once, at the start, from the main thread.
void handle_interruptions();

/// While it lives, and until `release`, an interrupted run deletes the file at
/// the path it was made with: a file that no later run will read, such as the
/// temporary store. One at a time: a newer one takes the place of an older
/// one, whose end then changes nothing. Main thread only.
class RemovedIfInterrupted {
 public:
  explicit RemovedIfInterrupted(PathView path);
  ~RemovedIfInterrupted() { release(); }
  RemovedIfInterrupted(RemovedIfInterrupted&& other) noexcept
      : ticket_(std::exchange(other.ticket_, 0)) {}
  RemovedIfInterrupted& operator=(RemovedIfInterrupted&& other) noexcept {
    if (this != &other) {
      release();
      ticket_ = std::exchange(other.ticket_, 0);
    }
    return *this;
  }
  RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
  RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

  /// From now on an interruption leaves the file alone.
  void release();

 private:
  std::uint64_t ticket_ = 0;  // 0: nothing to delete
};

/// The current local date and time (time zone and daylight saving applied).
std::tm local_time_now();

}  // namespace quenvale::platform
