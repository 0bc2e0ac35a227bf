#pragma once
/// Reading ahead on a cold tree: threads that only ask the system to read the
/// files next in line after those being hashed, so that the device always has
/// requests queued while the hashing threads hash. They start once first
/// reads keep waiting for the device, and never on a tree in memory.
///
/// It also keeps the evidence that opens keep waiting for the device (the
/// files' inodes are not in memory, as on a tree of tiny files just mounted),
/// which starts no reader: the batch answers it by taking its files in runs
/// (see file_queue.hpp). Readers started on it as well were no faster and
/// took a fifth more processor time: their opens wait on the same blocks as
/// the hashing threads'.
///
/// A batch owns one. Its hashing threads ask it whether a file's first read
/// and open should say how they came (`asks`), tell it what they said
/// (`heard`) and that the hashing moved on (`hashing_moved`), all from any
/// thread, as is `stop`. `end` is the owner's, once its hashing threads are
/// done with it. It reads the batch's list and queue, which must outlive it.

#include <atomic>
#include <chrono>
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
  /// A reader takes this many files at a time, and one is woken each time
  /// the hashing has taken this many more.
  static constexpr std::size_t AHEAD_STEP = 8;

  /// At most `readers` threads, started through `start`.
  ReadAhead(const platform::PathList& files, const FileQueue& queue, std::size_t readers,
            const platform::ThreadStart& start);
  /// Ends it, if `end` was not called.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Whether the first read and the open of `file` should say how they came:
  /// asked of one file in a few, since the read that asks costs more than a
  /// plain one.
  bool asks(std::size_t file) const {
    return file % ASK_EVERY == 0 && file >= ask_from_.load(std::memory_order_relaxed);
  }
  /// What the first read and the open of `file` said, and how long the open
  /// took; may start the readers.
  void heard(std::size_t file, platform::FirstRead first_read, platform::FirstRead first_open,
             std::chrono::nanoseconds open_took);
  /// True once opens keep waiting for the device.
  bool opens_wait() const { return opens_wait_.load(std::memory_order_relaxed); }
  /// The hashing has taken `file`.
  void hashing_moved(std::size_t file) {
    if (file % AHEAD_STEP == 0 && started_.load(std::memory_order_relaxed)) idle_.wake_oldest();
  }
  /// True once the readers were started (for tests).
  bool started() const { return started_.load(std::memory_order_relaxed); }

  /// Reads nothing ahead any more; the readers end soon.
  void stop();
  /// `stop`, then waits until every reader has ended; none starts afterwards.
  void end();

 private:
  static constexpr std::size_t ASK_EVERY = 8;

  // A wait of `file`'s in `waits`, a count of them in windows of
  // `window_files` neighbouring files; true when the count of its window
  // reaches `enough`.
  static bool count_wait(std::atomic<std::uint64_t>& waits, std::size_t file,
                         std::size_t window_files, std::uint32_t enough);
  void start_readers();
  void read_ahead(Sleeper& me);
  // What a reader does next with `file`.
  enum class Step { Read, Skip, Wait, End };
  Step next_step(std::size_t file) const;
  bool stopped() const { return stopped_.load(std::memory_order_seq_cst); }

  const platform::PathList& files_;
  const FileQueue& queue_;
  const platform::ThreadStart& start_;
  const std::size_t most_readers_;
  const std::uint64_t bytes_ahead_;  // of each file read ahead

  // First reads asked from this file on.
  std::atomic<std::size_t> ask_from_{0};
  // The window of the latest waits for the device (high half) and their
  // count, of first reads and of opens.
  std::atomic<std::uint64_t> device_reads_{0};
  std::atomic<std::uint64_t> open_waits_{0};
  std::atomic<bool> opens_wait_{false};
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
