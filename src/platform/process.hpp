#pragma once
/// The process: its threads, the local time, its end, and how an
/// interruption ends it.
///
/// Starting a thread, readying one for its files and reading the local time
/// are safe from any thread; the interruptions and `RemovedIfInterrupted` are
/// the main thread's, as each says.

#include <cstddef>
#include <ctime>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/paths.hpp"

namespace quenvale::platform {

/// How a thread is started: the thread, or none when the system gives none.
using ThreadStart = std::function<std::optional<std::thread>(std::function<void()>)>;

/// Starts a thread that runs `work`; no thread when the system cannot start
/// one (a per-user limit on processes, no memory for its stack or its state).
inline std::optional<std::thread> start_system_thread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

/// Readies the calling thread for opening and closing many files on its own.
/// On Linux it gets a private table of open files: threads that share one
/// queue on its lock at every open and close, which with many small files
/// costs more than reading them. Files the thread opens afterwards are its
/// own; standard streams and files opened before stay usable. Best effort.
void prepare_file_worker_thread();

/// Ends the process with `status` once the dialogue's output is flushed.
[[noreturn]] void end_process(int status);

/// Has an interrupted run end as the system ends an interrupted program, with
/// the files of the live `RemovedIfInterrupted`s deleted first. Interruptions
/// are Ctrl+C, SIGTERM and SIGHUP on POSIX (one the process was started to
/// ignore stays ignored); on Windows Ctrl+C, Ctrl+Break, closing the console
/// window, taskkill without /F, logging off (where the session can be the
/// run's own: its window station is visible) and shutting down, all ending as
/// Ctrl+C does. Call once, at the start, from the main thread.
void handle_interruptions();

/// While it lives, and until `release`, an interrupted run deletes the file at
/// the path it was made with: a file that must not outlive a run that did not
/// finish, such as the temporary store, or a checksum file that may not be
/// whole yet. Any number of them at once up to `MOST`, each for its own file;
/// one more keeps nothing. A path the system could not reach from the handler
/// (with a NUL, or longer than the system's longest) is not kept either.
/// Main thread only.
class RemovedIfInterrupted {
 public:
  /// More than the files a run holds at once: the temporary store and the two
  /// checksum files.
  static constexpr std::size_t MOST = 4;

  explicit RemovedIfInterrupted(PathView path);
  ~RemovedIfInterrupted() { release(); }
  RemovedIfInterrupted(RemovedIfInterrupted&& other) noexcept
      : slot_(std::exchange(other.slot_, NONE)) {}
  RemovedIfInterrupted& operator=(RemovedIfInterrupted&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::exchange(other.slot_, NONE);
    }
    return *this;
  }
  RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
  RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

  /// From now on an interruption leaves the file alone.
  void release();

 private:
  static constexpr std::size_t NONE = MOST;
  std::size_t slot_ = NONE;  // where the handler finds the file
};

/// The current local date and time (time zone and daylight saving applied).
std::tm local_time_now();

}  // namespace quenvale::platform
