#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hashing/algorithm.hpp"
#include "hashing/blake3_tree.hpp"
#include "hashing/digest_state.hpp"
#include "hashing/file_digest.hpp"
#include "hashing/spread_digest.hpp"
#include "reference_files.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;
using testing::CHUNK;
using testing::ScopedTempDir;
using testing::write_file;

// With one thread the spread engine is the one-thread engine, whose digests
// the cases below are held to.
constexpr std::size_t THREAD_COUNTS[] = {2, 3, 7, 16};

// Up to `limit` threads, started whatever the first read brings.
SpreadThreads spread_over(std::size_t limit) { return {.limit = limit, .from_first_read = 0}; }

// Counts the bytes and the calls, and whether every call came on the thread
// that made the sink.
class CallerProgress final : public ProgressSink {
 public:
  void advance(std::uint64_t n) override {
    total += n;
    ++calls;
    if (std::this_thread::get_id() != owner) on_another_thread = true;
  }
  std::thread::id owner = std::this_thread::get_id();
  std::uint64_t total = 0;
  std::uint64_t calls = 0;
  bool on_another_thread = false;
};

// All thirteen at every thread count give the reference digests (CPython's
// own modules and hashlib, b3sum for BLAKE3), and the progress of the
// one-thread engine: one advance per chunk, on the calling thread.
TEST(SpreadDigest, EveryAlgorithmGivesTheReferenceDigestsAtEveryThreadCount) {
  struct Case {
    std::size_t size;
    std::uint64_t advances;
  } cases[] = {{0, 0}, {CHUNK - 1, 1}, {CHUNK, 1}, {CHUNK + 1, 2}, {3 * CHUNK + 5, 4}};
  ScopedTempDir dir;
  SpreadScratch scratch;
  for (const Case& c : cases) {
    write_file(dir / "f", testing::reference_content(c.size));
    const std::vector<DigestResult> expected = testing::reference_digests(c.size, ALL_ALGORITHMS);
    for (const std::size_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(threads) + " threads");
      CallerProgress progress;
      auto digests =
          hash_file_spread(dir / "f", ALL_ALGORITHMS, &progress, spread_over(threads), &scratch);
      ASSERT_TRUE(digests) << digests.error().render();
      EXPECT_EQ(*digests, expected);
      EXPECT_EQ(progress.total, c.size);
      EXPECT_EQ(progress.calls, c.advances);
      EXPECT_FALSE(progress.on_another_thread);
    }
  }
}

// BLAKE3's subtrees, alone and beside an algorithm of a lane of its own,
// around the edges of a subtree and of a read, and at the lengths of the
// published vectors: the one-thread engine's digests.
TEST(SpreadDigest, Blake3DoesNotDependOnTheThreadCount) {
  const std::size_t subtree = std::size_t{MAX_SUBTREE_CHUNKS} * 1024;
  std::vector<std::size_t> sizes = {
      subtree - 1, subtree,   subtree + 1,  5 * subtree + 1024,  CHUNK - 1025,  CHUNK - 1,
      CHUNK,       CHUNK + 1, CHUNK + 1024, CHUNK + subtree + 1, 2 * CHUNK - 1, 2 * CHUNK + 1025};
  for (const testing::Blake3Vector& v : testing::BLAKE3_VECTORS) sizes.push_back(v.length);
  const std::vector<HashAlgorithm> alone = {A::Blake3};
  const std::vector<HashAlgorithm> beside = {A::Blake3, A::Sha256};
  const std::string content = testing::reference_content(2 * CHUNK + 1025);
  ScopedTempDir dir;
  SpreadScratch scratch;  // its buffers kept from larger files to smaller ones
  for (const std::size_t size : sizes) {
    write_file(dir / "f", std::string_view(content).substr(0, size));
    // Beside a lane of its own from a size that several reads take.
    for (const std::vector<HashAlgorithm>* selection : {&alone, &beside}) {
      if (selection == &beside && size <= CHUNK) continue;
      auto expected = hash_file(dir / "f", *selection, nullptr);
      ASSERT_TRUE(expected) << expected.error().render();
      for (const std::size_t threads : THREAD_COUNTS) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(selection->size()) +
                     " algorithms, " + std::to_string(threads) + " threads");
        auto digests =
            hash_file_spread(dir / "f", *selection, nullptr, spread_over(threads), &scratch);
        ASSERT_TRUE(digests) << digests.error().render();
        EXPECT_EQ(*digests, *expected);
      }
    }
  }
}

// A pipe gives short reads of any length, so many chunks, none of them
// whole, pass through the ring of buffers.
TEST(SpreadDigest, ShortReadsOfAPipeGiveTheDigestsOfTheWholeStream) {
  QUENVALE_SKIP_ON_WINDOWS("no FIFOs there");
#ifndef _WIN32
  const std::string content = testing::reference_content(3 * 1024 * 1024 + 17);
  const std::vector<HashAlgorithm> selection = {A::Md5, A::Blake3, A::Sha1};
  std::vector<DigestResult> expected;
  for (const HashAlgorithm algorithm : selection) {
    DigestState state = DigestState::create(algorithm);
    state.update(std::as_bytes(std::span(content)));
    expected.push_back({algorithm, std::move(state).finalize_hex()});
  }
  ScopedTempDir dir;
  const std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t offset = 0; offset < content.size();) {
      const std::size_t piece = std::min<std::size_t>(4093, content.size() - offset);
      const ssize_t written = ::write(fd, content.data() + offset, piece);
      if (written <= 0) break;
      offset += static_cast<std::size_t>(written);
    }
    ::close(fd);
  });
  auto digests = hash_file_spread(fifo, selection, nullptr, spread_over(4));
  writer.join();
  ASSERT_TRUE(digests) << digests.error().render();
  EXPECT_EQ(*digests, expected);
#endif
}

// Opening and reading fail as in the one-thread engine, in the same words.
TEST(SpreadDigest, OpenAndReadErrorsAreThoseOfTheOneThreadEngine) {
  ScopedTempDir dir;
  std::vector<std::filesystem::path> failing = {dir / "missing"};
  if (!testing::ON_WINDOWS) failing.push_back(dir.path());  // opens, but fails its first read
  for (const std::filesystem::path& path : failing) {
    SCOPED_TRACE(path.string());
    auto one = hash_file(path, ALL_ALGORITHMS, nullptr);
    auto spread = hash_file_spread(path, ALL_ALGORITHMS, nullptr, spread_over(4));
    ASSERT_FALSE(one);
    ASSERT_FALSE(spread);
    EXPECT_EQ(spread.error().render(), one.error().render());
  }
}

// Told to stop, it reads no further: before the first read nothing is read;
// told by the progress of the first chunk, on the calling thread while
// helpers hash, or from another thread while the calling thread hashes alone
// (no helper could start), it returns without the rest of the file (chunks
// read ahead may still be counted).
TEST(SpreadDigest, StopsBeforeTheFirstReadAndWhileHashing) {
  enum class Stop { BeforeTheFirstRead, FromTheProgress, FromAnotherThread };
  class Progress final : public ProgressSink {
   public:
    Progress(Stop how, std::atomic<bool>& stop) : how_(how), stop_(stop) {}
    void advance(std::uint64_t n) override {
      total += n;
      if (how_ == Stop::FromTheProgress) stop_.store(true);
      if (how_ == Stop::FromAnotherThread && total == n) {
        // Held here until the other thread has stopped the call, however
        // late a loaded machine runs it.
        advanced.set_value();
        stopped.get_future().wait();
      }
    }
    std::uint64_t total = 0;
    std::promise<void> advanced;
    std::promise<void> stopped;

   private:
    Stop how_;
    std::atomic<bool>& stop_;
  };
  ScopedTempDir dir;
  write_file(dir / "f", testing::reference_content(6 * CHUNK));
  for (const Stop how :
       {Stop::BeforeTheFirstRead, Stop::FromTheProgress, Stop::FromAnotherThread}) {
    SCOPED_TRACE(static_cast<int>(how));
    std::atomic<bool> stop = how == Stop::BeforeTheFirstRead;
    Progress progress(how, stop);
    SpreadThreads threads = spread_over(16);
    std::optional<std::thread> stopper;
    if (how == Stop::FromAnotherThread) {
      threads.start = [](std::function<void()>) { return std::optional<std::thread>(); };
      stopper.emplace([&] {
        progress.advanced.get_future().wait();
        stop.store(true);
        progress.stopped.set_value();
      });
    }
    std::vector<std::byte> out(digests_size(ALL_ALGORITHMS));
    const Status hashed =
        hash_file_spread_into(dir / "f", ALL_ALGORITHMS, &progress, out, {.stop = &stop}, threads);
    if (stopper) stopper->join();
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().render(), HASHING_STOPPED);
    if (how == Stop::BeforeTheFirstRead) {
      EXPECT_EQ(progress.total, 0u);
    } else {
      EXPECT_GE(progress.total, CHUNK);
      EXPECT_LT(progress.total, 6 * CHUNK);
    }
  }
}

// One helper per algorithm but BLAKE3, which alone takes a few; none for a
// first read that is short; and a helper that cannot be started leaves the
// file with fewer, whose digests are the same.
TEST(SpreadDigest, TakesOneHelperPerAlgorithmAndGoesOnWithFewer) {
  const std::vector<HashAlgorithm> all(ALL_ALGORITHMS.begin(), ALL_ALGORITHMS.end());
  struct Case {
    std::vector<HashAlgorithm> algorithms;
    std::size_t limit;
    std::size_t startable;
    std::size_t size;
    std::size_t asked;  // helpers asked for
    std::size_t taken;  // as spread_threads_taken says, the caller's included
  } cases[] = {
      {all, 16, 100, CHUNK + 1, 12, 13},
      {all, 5, 100, CHUNK + 1, 4, 5},
      {{A::Blake3}, 7, 100, CHUNK + 1, 3, 4},
      {{A::Blake3}, 3, 100, CHUNK + 1, 2, 3},
      {{A::Sha256, A::Blake3}, 7, 100, CHUNK + 1, 1, 2},
      {all, 16, 0, CHUNK + 1, 1, 13},
      {all, 16, 2, CHUNK + 1, 3, 13},
      {all, 16, 100, 1000, 0, 13},
      {{A::Md5}, 1, 100, CHUNK + 1, 0, 1},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithms.size()) + " algorithms, limit " +
                 std::to_string(c.limit) + ", " + std::to_string(c.startable) + " startable, " +
                 std::to_string(c.size) + " bytes");
    write_file(dir / "f", testing::reference_content(c.size));
    std::size_t asked = 0;
    const SpreadThreads threads{
        .limit = c.limit, .start = [&](std::function<void()> work) -> std::optional<std::thread> {
          if (asked++ >= c.startable) return std::nullopt;
          return std::thread(std::move(work));
        }};
    auto digests = hash_file_spread(dir / "f", c.algorithms, nullptr, threads);
    ASSERT_TRUE(digests) << digests.error().render();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(*digests, *hash_file(dir / "f", c.algorithms, nullptr));
    EXPECT_EQ(spread_threads_taken(c.algorithms, c.limit), c.taken);
  }
}

}  // namespace
}  // namespace quenvale
