#include "hashing/spread_digest.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "hashing/blake3_tree.hpp"
#include "hashing/digest_state.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace quenvale {

struct SpreadScratch::Buffers
    : std::array<std::unique_ptr<platform::ReadBuffer>, SPREAD_CHUNKS_IN_FLIGHT> {};

SpreadScratch::SpreadScratch() : buffers_(std::make_unique<Buffers>()) {}
SpreadScratch::~SpreadScratch() = default;

namespace {

bool is_blake3(HashAlgorithm algorithm) {
  return algorithm_info(algorithm).engine == DigestEngine::Blake3;
}

// One chunk in flight: its bytes and what is still to be done with them.
struct Slot {
  std::span<const std::byte> bytes;  // of its read, in the scratch's buffer
  // Algorithms yet to absorb the chunk, BLAKE3's subtrees counting as one.
  std::atomic<std::uint32_t> pending{0};
  std::vector<Blake3Subtree> subtrees;
  std::atomic<std::uint32_t> subtrees_left{0};
  // The next subtree to hand out, with its chunk's number and their count in
  // one word (chunk << 32 | count << 16 | next), so that a thread that comes
  // late for one chunk never takes a subtree of the next in this slot.
  std::atomic<std::uint64_t> claims{0};
};

constexpr std::uint64_t claims_of(std::uint64_t chunk, std::size_t count) {
  return (chunk << 32) | (static_cast<std::uint64_t>(count) << 16);
}
constexpr std::uint32_t claimed_chunk(std::uint64_t claims) {
  return static_cast<std::uint32_t>(claims >> 32);
}
constexpr std::size_t claims_count(std::uint64_t claims) { return (claims >> 16) & 0xffff; }
constexpr std::size_t claims_next(std::uint64_t claims) { return claims & 0xffff; }

// A count that moves on at every change, and a wait for it to move: a
// thread reads the count, looks for work, and waits only if the count has
// not moved since. Moving it takes no lock while nobody waits. (Not
// std::atomic::wait: the Windows build's, without a futex beneath it, was
// seen to miss wake-ups and leave threads waiting for good.)
class Changes {
 public:
  std::uint32_t seen() const { return count_.load(std::memory_order_seq_cst); }

  void signal() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    // A waiter that counted itself before this load is either still to read
    // the count, which has moved, or waiting under the lock taken here.
    if (waiting_.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard lock(mutex_);
    moved_.notify_all();
  }

  void wait(std::uint32_t seen) {
    std::unique_lock lock(mutex_);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    moved_.wait(lock, [&] { return count_.load(std::memory_order_seq_cst) != seen; });
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::uint32_t> waiting_{0};
  std::mutex mutex_;
  std::condition_variable moved_;
};

// An algorithm hashed by a digest state: it takes the chunks in order, one
// at a time, on whichever thread holds it.
struct Lane {
  explicit Lane(HashAlgorithm algorithm) : state(DigestState::create(algorithm)) {}
  DigestState state;
  std::atomic<std::uint64_t> next{0};  // the chunk it takes next; its holder's to move
  std::atomic<bool> held{false};
};

// One call's shared state. The calling thread reads and hands out chunks,
// joins BLAKE3's subtrees and counts the progress; any thread absorbs chunks.
// Threads wait for something to change on `changes`, which every step that
// may give another thread work, or free a buffer, moves on.
class Spread {
 public:
  Spread(std::span<const HashAlgorithm> algorithms, const std::atomic<bool>* stop,
         SpreadScratch& scratch)
      : stop_(stop), scratch_(scratch) {
    for (const HashAlgorithm algorithm : algorithms) {
      if (!is_blake3(algorithm)) {
        lanes_.emplace_back(algorithm);
      } else if (!tree_) {
        tree_.emplace();
      }
    }
  }

  // The digest library's refusal of an algorithm, which would only waste the read.
  const std::string* refusal() const {
    for (const Lane& lane : lanes_) {
      if (!lane.state.failure().empty()) return &lane.state.failure();
    }
    return nullptr;
  }

  Status run(platform::File& file, std::span<const HashAlgorithm> algorithms,
             ProgressSink* progress, platform::FirstRead* first_read, const SpreadThreads& threads,
             std::span<std::byte> out);

 private:
  class Helpers;

  Slot& slot(std::uint64_t chunk) { return slots_[chunk % ring_]; }
  bool told_to_stop() const {
    return abandoned_.load(std::memory_order_relaxed) ||
           (stop_ != nullptr && stop_->load(std::memory_order_relaxed));
  }
  void signal() { changes_.signal(); }

  Result<std::size_t> read_into(platform::File& file, std::uint64_t chunk,
                                platform::FirstRead* first_read);
  void hand_out(Slot& slot, std::uint64_t chunk);
  void take_back(Slot& slot, ProgressSink* progress);
  bool work_once(bool lanes_too);
  bool absorb_in_a_lane();
  bool hash_a_subtree();
  void part_done(Slot& slot) {
    if (slot.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) signal();
  }
  void help();
  Status write_digests(std::span<const HashAlgorithm> algorithms, std::span<std::byte> out);

  const std::atomic<bool>* stop_;
  SpreadScratch& scratch_;
  std::deque<Lane> lanes_;          // never moved: threads hold them
  std::optional<Blake3Tree> tree_;  // the calling thread's alone
  std::array<Slot, SPREAD_CHUNKS_IN_FLIGHT> slots_;
  std::size_t ring_ = 1;  // slots in use: set before any helper starts
  std::atomic<std::uint64_t> handed_out_{0};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> done_{false};
  Changes changes_;
};

// The helpers of one call, told to leave and joined when it goes away,
// whatever ended the call.
class Spread::Helpers {
 public:
  explicit Helpers(Spread& spread) : spread_(spread) {}
  ~Helpers() {
    spread_.done_.store(true, std::memory_order_release);
    spread_.signal();
    for (std::thread& thread : threads_) thread.join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  void start(std::size_t count, const SpreadThreads& threads) {
    threads_.reserve(count);
    while (threads_.size() < count) {
      std::optional<std::thread> thread = threads.start([this] { spread_.help(); });
      if (!thread) break;  // fewer threads, not a failure
      threads_.push_back(std::move(*thread));
    }
  }
  std::size_t count() const { return threads_.size(); }

 private:
  Spread& spread_;
  std::vector<std::thread> threads_;
};

Result<std::size_t> Spread::read_into(platform::File& file, std::uint64_t chunk,
                                      platform::FirstRead* first_read) {
  std::unique_ptr<platform::ReadBuffer>& buffer = scratch_.buffers()[chunk % ring_];
  if (!buffer) buffer = std::make_unique<platform::ReadBuffer>(READ_BUFFER_SIZE);
  auto n = file.read_next_chunk(buffer->bytes(), first_read);
  if (n) slot(chunk).bytes = buffer->bytes().first(*n);
  return n;
}

// Everything the other threads read of the slot is written before the
// stores that tell them of it.
void Spread::hand_out(Slot& slot, std::uint64_t chunk) {
  if (slot.subtrees.capacity() == 0) slot.subtrees.reserve(max_subtrees_for(READ_BUFFER_SIZE));
  slot.subtrees.clear();
  if (tree_) tree_->plan(slot.bytes, slot.subtrees);
  const std::size_t subtrees = slot.subtrees.size();
  slot.subtrees_left.store(static_cast<std::uint32_t>(subtrees), std::memory_order_relaxed);
  slot.pending.store(static_cast<std::uint32_t>(lanes_.size() + (subtrees > 0 ? 1 : 0)),
                     std::memory_order_relaxed);
  slot.claims.store(claims_of(chunk, subtrees), std::memory_order_release);
  handed_out_.store(chunk + 1, std::memory_order_release);
  signal();
}

void Spread::take_back(Slot& slot, ProgressSink* progress) {
  if (tree_) {
    for (const Blake3Subtree& subtree : slot.subtrees) tree_->join(subtree);
  }
  if (progress != nullptr) progress->advance(slot.bytes.size());
}

bool Spread::work_once(bool lanes_too) {
  return (lanes_too && absorb_in_a_lane()) || hash_a_subtree();
}

// The lane furthest behind goes first: the slowest algorithm sets the pace.
bool Spread::absorb_in_a_lane() {
  const std::uint64_t available = handed_out_.load(std::memory_order_acquire);
  for (;;) {
    Lane* behind = nullptr;
    std::uint64_t behind_next = available;
    for (Lane& lane : lanes_) {
      const std::uint64_t next = lane.next.load(std::memory_order_relaxed);
      if (next < behind_next && !lane.held.load(std::memory_order_relaxed)) {
        behind = &lane;
        behind_next = next;
      }
    }
    if (behind == nullptr) return false;
    if (behind->held.exchange(true, std::memory_order_acquire)) continue;
    const std::uint64_t chunk = behind->next.load(std::memory_order_relaxed);
    if (chunk >= available) {  // another holder took it meanwhile
      behind->held.store(false, std::memory_order_release);
      continue;
    }
    Slot& chunk_slot = slot(chunk);
    behind->state.update(chunk_slot.bytes);
    behind->next.store(chunk + 1, std::memory_order_relaxed);
    behind->held.store(false, std::memory_order_release);
    part_done(chunk_slot);
    signal();  // the lane is free for its next chunk
    return true;
  }
}

// The oldest chunk's subtrees go first, so that its buffer frees soonest.
bool Spread::hash_a_subtree() {
  if (!tree_) return false;
  for (;;) {
    Slot* oldest = nullptr;
    std::uint64_t oldest_claims = 0;
    for (std::size_t i = 0; i < ring_; ++i) {
      const std::uint64_t claims = slots_[i].claims.load(std::memory_order_acquire);
      if (claims_next(claims) >= claims_count(claims)) continue;
      if (oldest == nullptr || claimed_chunk(claims) < claimed_chunk(oldest_claims)) {
        oldest = &slots_[i];
        oldest_claims = claims;
      }
    }
    if (oldest == nullptr) return false;
    if (!oldest->claims.compare_exchange_strong(oldest_claims, oldest_claims + 1,
                                                std::memory_order_acq_rel)) {
      continue;
    }
    hash_subtree(oldest->subtrees[claims_next(oldest_claims)]);
    if (oldest->subtrees_left.fetch_sub(1, std::memory_order_acq_rel) == 1) part_done(*oldest);
    return true;
  }
}

// A helper's life: work while there is work, wait for a change otherwise,
// until the call is done. The first to find the call told to stop takes no
// more work and wakes the calling thread, which may be waiting on work that
// no thread will do now.
void Spread::help() {
  for (;;) {
    const std::uint32_t seen = changes_.seen();
    if (done_.load(std::memory_order_acquire)) return;
    if (told_to_stop()) {
      if (!abandoned_.exchange(true, std::memory_order_relaxed)) signal();
    } else if (work_once(true)) {
      continue;
    }
    changes_.wait(seen);
  }
}

Status Spread::run(platform::File& file, std::span<const HashAlgorithm> algorithms,
                   ProgressSink* progress, platform::FirstRead* first_read,
                   const SpreadThreads& threads, std::span<std::byte> out) {
  Helpers helpers(*this);
  std::uint64_t read = 0;      // chunks read and handed out
  std::uint64_t absorbed = 0;  // chunks every algorithm has absorbed, taken back
  bool at_end = false;
  for (;;) {
    const std::uint32_t seen = changes_.seen();
    while (absorbed < read && slot(absorbed).pending.load(std::memory_order_acquire) == 0) {
      take_back(slot(absorbed++), progress);
    }
    if (at_end && absorbed == read) break;
    if (told_to_stop()) {
      abandoned_.store(true, std::memory_order_relaxed);
      return fail(std::string(HASHING_STOPPED));
    }
    if (!at_end && read - absorbed < ring_) {
      auto n = read_into(file, read, std::exchange(first_read, nullptr));
      if (!n) {
        abandoned_.store(true, std::memory_order_relaxed);
        return fail(std::move(n.error()));
      }
      if (*n == 0) {
        at_end = true;
        continue;
      }
      hand_out(slot(read), read);
      ++read;
      if (read == 1 && *n >= threads.from_first_read) {
        ring_ = SPREAD_CHUNKS_IN_FLIGHT;
        helpers.start(spread_threads_taken(algorithms, threads.limit) - 1, threads);
        if (helpers.count() == 0) ring_ = 1;
      }
      continue;
    }
    // The calling thread keeps to short work while helpers can take the
    // lanes, so that the next read is never long in coming. It waits only
    // for work in other hands, and their helpers wake it on a stop.
    if (work_once(helpers.count() < lanes_.size())) continue;
    changes_.wait(seen);
  }
  return write_digests(algorithms, out);
}

Status Spread::write_digests(std::span<const HashAlgorithm> algorithms, std::span<std::byte> out) {
  auto lane = lanes_.begin();
  for (const HashAlgorithm algorithm : algorithms) {
    const std::size_t length = digest_length(algorithm);
    if (is_blake3(algorithm)) {
      tree_->finish(out.first<32>());
    } else if (!(lane++)->state.finalize(out.first(length))) {
      return fail(std::prev(lane)->state.failure());
    }
    out = out.subspan(length);
  }
  return {};
}

}  // namespace

std::size_t spread_threads_taken(std::span<const HashAlgorithm> algorithms, std::size_t limit) {
  if (limit <= 1) return 1;
  const auto lanes = static_cast<std::size_t>(std::ranges::count_if(
      algorithms, [](HashAlgorithm algorithm) { return !is_blake3(algorithm); }));
  const bool tree = lanes < algorithms.size();
  const std::size_t helpers = lanes > 0 ? lanes : (tree ? BLAKE3_ALONE_THREADS - 1 : 0);
  return 1 + std::min(limit - 1, helpers);
}

Status hash_file_spread_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                             ProgressSink* progress, std::span<std::byte> out,
                             HashingSignals signals, const SpreadThreads& threads,
                             SpreadScratch* scratch) {
  if (threads.limit <= 1) return hash_file_into(path, algorithms, progress, out, signals);
  auto file = platform::File::open_read(path);
  if (!file) return fail(std::move(file.error()).context("Não foi possível abrir o arquivo."));
  std::optional<SpreadScratch> own;
  Spread spread(algorithms, signals.stop, scratch != nullptr ? *scratch : own.emplace());
  if (const std::string* refusal = spread.refusal()) return fail(*refusal);
  return spread.run(*file, algorithms, progress, signals.first_read, threads, out);
}

Result<std::vector<DigestResult>> hash_file_spread(platform::PathView path,
                                                   std::span<const HashAlgorithm> algorithms,
                                                   ProgressSink* progress,
                                                   const SpreadThreads& threads,
                                                   SpreadScratch* scratch) {
  std::vector<std::byte> bytes(digests_size(algorithms));
  if (auto hashed = hash_file_spread_into(path, algorithms, progress, bytes, {}, threads, scratch);
      !hashed) {
    return fail(std::move(hashed.error()));
  }
  return digest_results(algorithms, bytes);
}

}  // namespace quenvale
