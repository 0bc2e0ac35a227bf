#pragma once
/// Reading ahead on a cold tree: threads that only ask the system to read the
/// files next in line after those being hashed, so that the device always has
/// requests queued while the hashing threads hash. They start once first
/// reads keep waiting for the device, and never on a tree in memory.
///
/// A batch owns one. Its hashing threads ask it whether a file's first read
/// should say how it came (`asks`), tell it what it said (`heard`) and that
/// the hashing moved on (`hashing_moved`), all from any thread, as is `stop`.
/// `end` is the owner's, once its hashing threads are done with it. It reads
/// the batch's list and queue, which must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hashing/file_queue.hpp"
#include "hashing/sleepers.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quenvale {

class ReadAhead {
 public:
  /// Files ahead of the hashing, at most.
  static constexpr std::size_t FILES_AHEAD = 64;
  /// The readers are woken each time the hashing has taken this many more files.
  static constexpr std::size_t AHEAD_STEP = 8;

  /// At most `readers` threads, started through `start`.
  ReadAhead(const platform::PathList& files, const FileQueue& queue, std::size_t readers,
            const platform::ThreadStart& start);
  /// Ends it, if `end` was not called.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Whether the first read of `file` should say how it came: asked of one
  /// file in a few, since the read that asks costs more than a plain one.
  bool asks(std::size_t file) const {
    return file % ASK_EVERY == 0 && file >= ask_from_.load(std::memory_order_relaxed);
  }
  /// What the first read of `file` said; may start the readers.
  void heard(std::size_t file, platform::FirstRead how);
  /// The hashing has taken `file`.
  void hashing_moved(std::size_t file) {
    if (file % AHEAD_STEP == 0 && started_.load(std::memory_order_relaxed)) idle_.wake_all();
  }
  /// True once the readers were started (for tests).
  bool started() const { return started_.load(std::memory_order_relaxed); }

  /// Reads nothing ahead any more; the readers end soon.
  void stop();
  /// `stop`, then waits until every reader has ended; none starts afterwards.
  void end();

 private:
  static constexpr std::size_t ASK_EVERY = 8;

  void note_device_read(std::size_t file);
  void start_readers();
  void read_ahead(Sleeper& me);
  bool stopped() const { return stopped_.load(std::memory_order_seq_cst); }

  const platform::PathList& files_;
  const FileQueue& queue_;
  const platform::ThreadStart& start_;
  const std::size_t most_readers_;
  const std::uint64_t bytes_ahead_;  // of each file read ahead

  // First reads asked from this file on.
  std::atomic<std::size_t> ask_from_{0};
  // The window of the latest waits for the device (high half) and their count.
  std::atomic<std::uint64_t> device_reads_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> next_ahead_{0};  // the next file for a reader to take
  Sleepers idle_;
  std::unique_ptr<Sleeper[]> sleepers_;  // one for each reader

  std::mutex threads_mutex_;  // taken to start the readers and to join them
  std::vector<std::thread> readers_;
  bool ended_ = false;
};

}  // namespace quenvale
