#include "hashing/read_ahead.hpp"

#include <algorithm>
#include <utility>

#include "hashing/file_digest.hpp"

namespace quenvale {

namespace {

// Reading ahead starts once DEVICE_READS_TO_READ_AHEAD of the first reads
// asked among EVIDENCE_WINDOW neighbours in the list had content that had to
// come from the device: a stray wait on a tree in memory (a page the system is
// busy with) starts nothing.
constexpr std::uint32_t DEVICE_READS_TO_READ_AHEAD = 4;
constexpr std::size_t EVIDENCE_WINDOW = 256;
// After a file system refuses to read from memory alone, the files next in
// list order, most likely on the same one, do not ask.
constexpr std::size_t FILES_NOT_ASKING = 256;

}  // namespace

ReadAhead::ReadAhead(const platform::PathList& files, const FileQueue& queue, std::size_t readers,
                     const platform::ThreadStart& start)
    : files_(files),
      queue_(queue),
      start_(start),
      most_readers_(readers),
      // A window that stays within what the page cache keeps for the hashing
      // threads to find.
      bytes_ahead_(
          std::min<std::uint64_t>(READ_BUFFER_SIZE, platform::read_ahead_room() / FILES_AHEAD)),
      idle_(readers),
      sleepers_(std::make_unique<Sleeper[]>(readers)) {
  readers_.reserve(readers);  // so that keeping a thread started never needs memory
}

ReadAhead::~ReadAhead() { end(); }

void ReadAhead::heard(std::size_t file, platform::FirstRead how) {
  if (how == platform::FirstRead::FromDevice) {
    note_device_read(file);
  } else if (how == platform::FirstRead::Refused) {
    std::size_t from = ask_from_.load(std::memory_order_relaxed);
    while (from < file + FILES_NOT_ASKING &&
           !ask_from_.compare_exchange_weak(from, file + FILES_NOT_ASKING,
                                            std::memory_order_relaxed)) {
    }
  }
}

// Counts the waits of first reads in windows of neighbouring files.
void ReadAhead::note_device_read(std::size_t file) {
  const std::uint64_t window = file / EVIDENCE_WINDOW;
  std::uint64_t seen = device_reads_.load(std::memory_order_relaxed);
  std::uint64_t now;
  do {
    const std::uint64_t seen_window = seen >> 32;
    if (window < seen_window) return;  // an older window, already passed
    const std::uint64_t count = window == seen_window ? (seen & 0xFFFF'FFFF) + 1 : 1;
    now = (window << 32) | count;
  } while (!device_reads_.compare_exchange_weak(seen, now, std::memory_order_relaxed));
  if ((now & 0xFFFF'FFFF) >= DEVICE_READS_TO_READ_AHEAD && bytes_ahead_ != 0 &&
      !started_.exchange(true, std::memory_order_relaxed)) {
    start_readers();
  }
}

void ReadAhead::start_readers() {
  std::lock_guard lock(threads_mutex_);
  if (ended_) return;
  next_ahead_.store(queue_.taken(), std::memory_order_relaxed);
  while (readers_.size() < most_readers_) {
    Sleeper& sleeper = sleepers_[readers_.size()];
    std::optional<std::thread> thread;
    try {
      thread = start_([this, &sleeper] { read_ahead(sleeper); });
    } catch (...) {  // no memory for the thread: as a thread refused
    }
    if (!thread) break;  // fewer readers, or none: the hashing threads read as they go
    readers_.push_back(std::move(*thread));
  }
}

// Takes the files next in line after those being hashed, at most FILES_AHEAD
// of them ahead, and asks the system to read each.
void ReadAhead::read_ahead(Sleeper& me) {
  platform::prepare_file_worker_thread();
  for (;;) {
    const std::size_t file = next_ahead_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      if (stopped()) return;
      const std::size_t limit = queue_.handed();
      const std::size_t taken = queue_.taken();
      if (file < taken) break;  // the hashing got there first
      if (file < limit && file < taken + FILES_AHEAD) {
        platform::prefetch_file(files_.path(file), bytes_ahead_);
        break;
      }
      if (file >= limit && queue_.closed()) return;
      // Not handed over yet, or too far ahead: until the hashing moves on.
      // Whatever changed since the looks above, seen now or seen by its waker.
      idle_.add(me);
      if (stopped() || queue_.closed() || queue_.taken() != taken || queue_.handed() != limit) {
        if (idle_.withdraw(me)) continue;
      }
      me.wait();
    }
  }
}

void ReadAhead::stop() {
  stopped_.store(true, std::memory_order_seq_cst);
  idle_.wake_all();
}

void ReadAhead::end() {
  stop();
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(threads_mutex_);
    ended_ = true;
    ending = std::move(readers_);
  }
  for (std::thread& reader : ending) reader.join();
}

}  // namespace quenvale
