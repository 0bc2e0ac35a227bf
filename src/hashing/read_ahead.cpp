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
// An open waited for the device when the system did not know the name and
// the open took longer than any that finds what it needs in memory (a few
// microseconds, ten or so where the inode is made anew from a block in
// memory; a read from the device takes a hundred or more): time alone would
// count the opens that lost their processor midway. Of a folder's files only
// the first few opens wait (a read brings many inodes), so the evidence is
// looked for among more neighbours than that of first reads.
constexpr std::chrono::nanoseconds OPEN_WAITED = std::chrono::microseconds(50);
constexpr std::uint32_t OPEN_WAITS_TO_TAKE_RUNS = 4;
constexpr std::size_t OPEN_EVIDENCE_WINDOW = 1024;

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

void ReadAhead::heard(std::size_t file, platform::FirstRead first_read,
                      platform::FirstRead first_open, std::chrono::nanoseconds open_took) {
  if (first_open == platform::FirstRead::FromDevice && open_took >= OPEN_WAITED &&
      !opens_wait_.load(std::memory_order_relaxed) &&
      count_wait(open_waits_, file, OPEN_EVIDENCE_WINDOW, OPEN_WAITS_TO_TAKE_RUNS)) {
    opens_wait_.store(true, std::memory_order_relaxed);
  }
  if (first_read == platform::FirstRead::FromDevice) {
    if (count_wait(device_reads_, file, EVIDENCE_WINDOW, DEVICE_READS_TO_READ_AHEAD) &&
        bytes_ahead_ != 0 && !started_.exchange(true, std::memory_order_relaxed)) {
      start_readers();
    }
  } else if (first_read == platform::FirstRead::Refused) {
    std::size_t from = ask_from_.load(std::memory_order_relaxed);
    while (from < file + FILES_NOT_ASKING &&
           !ask_from_.compare_exchange_weak(from, file + FILES_NOT_ASKING,
                                            std::memory_order_relaxed)) {
    }
  }
}

bool ReadAhead::count_wait(std::atomic<std::uint64_t>& waits, std::size_t file,
                           std::size_t window_files, std::uint32_t enough) {
  const std::uint64_t window = file / window_files;
  std::uint64_t seen = waits.load(std::memory_order_relaxed);
  std::uint64_t now;
  do {
    const std::uint64_t seen_window = seen >> 32;
    if (window < seen_window) return false;  // an older window, already passed
    const std::uint64_t count = window == seen_window ? (seen & 0xFFFF'FFFF) + 1 : 1;
    now = (window << 32) | count;
  } while (!waits.compare_exchange_weak(seen, now, std::memory_order_relaxed));
  return (now & 0xFFFF'FFFF) >= enough;
}

void ReadAhead::start_readers() {
  std::lock_guard lock(threads_mutex_);
  if (ended_) return;
  next_ahead_.store(queue_.taken(), std::memory_order_relaxed);  // only before the readers start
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

// Takes the next AHEAD_STEP files after those being hashed, and asks the
// system to read each once it is at most FILES_AHEAD ahead of the hashing:
// a reader sleeps at most once for each step, and each step of the hashing
// wakes one reader, the one asleep longest, whose files are next.
void ReadAhead::read_ahead(Sleeper& me) {
  platform::prepare_file_worker_thread();
  for (;;) {
    const std::size_t first = next_ahead_.fetch_add(AHEAD_STEP, std::memory_order_relaxed);
    for (std::size_t file = first; file < first + AHEAD_STEP;) {
      const Step step = next_step(file);
      if (step == Step::End) return;
      if (step == Step::Wait) {
        // Not handed over yet, or too far ahead: until the hashing moves on.
        // Whatever moved since the look above is seen by the look again, or
        // its mover sees this reader.
        idle_.add(me);
        if (next_step(file) != Step::Wait && idle_.withdraw(me)) continue;
        me.wait();
        continue;
      }
      if (step == Step::Read) platform::prefetch_file(files_.path(file), bytes_ahead_);
      ++file;
    }
  }
}

ReadAhead::Step ReadAhead::next_step(std::size_t file) const {
  if (stopped()) return Step::End;
  // Closed first: the hand-overs it follows are then all seen.
  const bool closed = queue_.closed();
  const std::size_t limit = queue_.handed();
  const std::size_t taken = queue_.taken();
  if (file < taken) return Step::Skip;  // the hashing got there first
  if (file < limit) return file < taken + FILES_AHEAD ? Step::Read : Step::Wait;
  return closed ? Step::End : Step::Wait;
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
