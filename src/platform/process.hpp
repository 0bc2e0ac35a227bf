#pragma once
/// The process: the system's error texts, worker threads, the clock, the end
/// of the process, interruptions, and memory straight from the system.
///
/// Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <utility>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale::platform {

/// An operating-system error: the system's text and " (os error N)".
Error system_error(int error_number);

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
/// window, logging off and shutting down, all ending as Ctrl+C does. Call once,
/// at the start, from the main thread.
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

/// `size` bytes straight from the system, zero until written, handed back to
/// the system when dropped. The heap may keep large blocks it has freed for
/// later use, so memory meant to shrink a peak as it is released comes from
/// here. A failed allocation throws std::bad_alloc, like any other.
class SystemMemory {
 public:
  explicit SystemMemory(std::size_t size);
  ~SystemMemory();
  SystemMemory(SystemMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SystemMemory& operator=(SystemMemory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  SystemMemory(const SystemMemory&) = delete;
  SystemMemory& operator=(const SystemMemory&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Memory for large sequential reads, `size` bytes, not zero-filled, on huge
/// pages where the system offers them: that spares the kernel's copy into it
/// and the code reading it most of their TLB misses. Freed when dropped; a
/// failed allocation throws std::bad_alloc, like any other.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::span<std::byte> bytes() const { return {data_, size_}; }

 private:
  std::byte* data_;
  std::size_t size_;
};

}  // namespace quenvale::platform
