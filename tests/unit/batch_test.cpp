#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "hashing/batch.hpp"
#include "hashing/file_digest.hpp"
#include "reference_files.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;
using platform::Path;
using testing::ScopedTempDir;
using testing::write_file;

const std::vector<HashAlgorithm> SELECTION = {A::Sha256, A::Md5, A::Blake3};

struct Batch {
  std::vector<Path> paths;

  void add(const Path& path) { paths.push_back(path); }
};

// Enough workers that several files are under way at once.
BatchThreads several_workers() { return {.workers = 6, .readers = 4}; }

platform::PathList path_list(const std::vector<Path>& paths) {
  platform::PathList list;
  for (const Path& path : paths) list.push_back(path.native());
  return list;
}

Result<DigestTable> run(const Batch& batch, ProgressSink& progress,
                        BatchThreads threads = several_workers()) {
  return hash_files_parallel(path_list(batch.paths), SELECTION, progress, std::move(threads));
}

// Row `file` of `table` as text, one digest per algorithm of SELECTION.
std::vector<DigestResult> row_digests(const DigestTable& table, std::size_t file) {
  std::vector<DigestResult> digests;
  std::span<const std::byte> row = table.row(file);
  for (const HashAlgorithm algorithm : SELECTION) {
    digests.push_back({algorithm, to_lower_hex(row.first(digest_length(algorithm)))});
    row = row.subspan(digest_length(algorithm));
  }
  EXPECT_TRUE(row.empty());
  return digests;
}

std::string failure_for(const Path& path, std::string_view cause) {
  return "Falha ao calcular hash de: " + platform::path_text(path) + ": " + std::string(cause);
}

std::string missing_file_failure(const Path& path) {
  return failure_for(path, "Não foi possível abrir o arquivo.: " +
                               testing::os_text("No such file or directory (os error 2)", 2));
}

// The names of the files opened in one directory while the watch lasts, in the
// order they were opened, where the system reports openings (inotify, on
// Linux); elsewhere none.
class OpenWatch {
 public:
  explicit OpenWatch(const Path& directory) {
#ifdef __linux__
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, directory.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
    EXPECT_GE(fd_, 0) << "cannot watch " << directory;
#else
    (void)directory;
#endif
  }
  ~OpenWatch() {
#ifdef __linux__
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  std::vector<std::string> opened() {
    std::vector<std::string> names;
#ifdef __linux__
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
#endif
    return names;
  }

 private:
  int fd_ = -1;
};

// `names` where the system reports openings, none elsewhere.
std::vector<std::string> opened_where_reported(std::vector<std::string> names) {
#ifdef __linux__
  return names;
#else
  (void)names;
  return {};
#endif
}

// With no worker, the owner takes the files one after the other in list order
// when it finishes the batch, so a failure stops it right there: the files
// before it are hashed and none after it is opened. With several workers,
// files after it may be running already when the failure is recorded (none
// starts after); the failed file is never counted.
enum class Threads { One, Several };

struct Outcome {
  std::string error;                // rendered; empty when the batch succeeded
  std::uint64_t hashed = 0;         // files the progress counted
  std::vector<std::string> opened;  // in the batch's directory, where reported
};

Outcome run_watched(const Batch& batch, const Path& directory, Threads threads) {
  OpenWatch watch(directory);
  testing::CountingProgress progress;
  auto results = run(batch, progress,
                     threads == Threads::One ? BatchThreads{.workers = 0} : several_workers());
  return {results ? "" : results.error().render(), progress.total(), watch.opened()};
}

// A large file first and many small ones behind it: the large one finishes
// last, yet its result stays first.
TEST(HashFilesParallel, ResultsFollowTheListNotTheFinishingOrder) {
  ScopedTempDir dir;
  Batch forward;
  std::vector<std::size_t> sizes = {3 * testing::CHUNK + 5};
  for (std::size_t i = 0; i < 40; ++i) {
    sizes.push_back(testing::SMALL_SIZES[i % testing::SMALL_SIZES.size()]);
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Path path = dir / ("f" + std::to_string(i));
    write_file(path, testing::reference_content(sizes[i]));
    forward.add(path);
  }
  struct Order {
    Batch batch;
    std::vector<std::size_t> sizes;
  } orders[] = {{forward, sizes},
                {{{forward.paths.rbegin(), forward.paths.rend()}}, {sizes.rbegin(), sizes.rend()}}};

  for (const Order& order : orders) {
    const std::size_t n = order.batch.paths.size();
    testing::CountingProgress progress;
    auto results = run(order.batch, progress);
    ASSERT_TRUE(results) << results.error().render();
    ASSERT_EQ(results->files(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(row_digests(*results, i), testing::reference_digests(order.sizes[i], SELECTION))
          << order.batch.paths[i];
    }
    EXPECT_EQ(progress.total(), n);
  }
}

TEST(HashFilesParallel, EmptyFilesGiveTheEmptyMessageDigests) {
  ScopedTempDir dir;
  Batch batch;
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir / name, "");
    batch.add(dir / name);
  }
  testing::CountingProgress progress;
  auto results = run(batch, progress);
  ASSERT_TRUE(results);
  const std::vector<DigestResult> empty = {
      {A::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {A::Md5, "d41d8cd98f00b204e9800998ecf8427e"},
      {A::Blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
  };
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(row_digests(*results, i), empty);
  EXPECT_EQ(progress.total(), 3u);
}

// Rows live in blocks; those given back leave the others intact.
TEST(DigestTable, RowsSpanBlocksAndOutliveReleasedOnes) {
  const std::size_t files = 2 * DigestTable::ROWS_PER_BLOCK + 3;
  DigestTable table(files, SELECTION);
  const std::size_t row_size = digests_size(SELECTION);
  for (std::size_t i = 0; i < files; ++i) {
    ASSERT_EQ(table.row(i).size(), row_size);
    std::fill(table.row(i).begin(), table.row(i).end(), static_cast<std::byte>(i % 251));
  }
  table.release_rows_before(DigestTable::ROWS_PER_BLOCK + 1);
  for (std::size_t i = DigestTable::ROWS_PER_BLOCK; i < files; ++i) {
    for (const std::byte b : table.row(i)) ASSERT_EQ(b, static_cast<std::byte>(i % 251)) << i;
  }
}

// The message names the full path, not the display path, and shows bytes that
// are not UTF-8 as U+FFFD.
TEST(HashFilesParallel, MissingFileStopsTheBatchWithItsFullPath) {
  ScopedTempDir dir;
  Batch batch;
  for (int i = 0; i < 6; ++i) {
    const Path path = dir / ("f" + std::to_string(i));
    write_file(path, "content");
    batch.add(path);
  }
  const Path missing = dir.path() / (testing::native("caf") + testing::ill_formed_unit());
  batch.paths[3] = missing;
  const std::string error = missing_file_failure(dir.path() / testing::native("caf\uFFFD"));

  const Outcome one = run_watched(batch, dir.path(), Threads::One);
  EXPECT_EQ(one.error, error);
  EXPECT_EQ(one.hashed, 3u);
  EXPECT_EQ(one.opened, opened_where_reported({"f0", "f1", "f2"}));

  const Outcome several = run_watched(batch, dir.path(), Threads::Several);
  EXPECT_EQ(several.error, error);
  EXPECT_LT(several.hashed, batch.paths.size());
}

// Of several files that fail, the first in list order is reported, however
// the workers' timing falls: a worker that took an early file may be held up
// while others reach a later one and fail first.
TEST(HashFilesParallel, TheFirstFailingFileInListOrderIsReported) {
  ScopedTempDir dir;
  Batch batch;
  for (int i = 0; i < 64; ++i) {
    const Path path = dir / ("f" + std::to_string(i));
    if (i != 1 && i != 60) write_file(path, "content");
    batch.add(path);
  }
  const std::string expected = failure_for(
      batch.paths[1], "Não foi possível abrir o arquivo.: " +
                          testing::os_text("No such file or directory (os error 2)", 2));
  for (int attempt = 0; attempt < 20; ++attempt) {
    testing::CountingProgress progress;
    auto results = run(batch, progress);
    ASSERT_FALSE(results);
    ASSERT_EQ(results.error().render(), expected) << "attempt " << attempt;
  }
}

constexpr std::string_view DIGESTS_OF_A[] = {testing::digests::SHA256_A, testing::digests::MD5_A,
                                             testing::digests::BLAKE3_A};
constexpr std::string_view DIGESTS_OF_B[] = {testing::digests::SHA256_B, testing::digests::MD5_B,
                                             testing::digests::BLAKE3_B};

// Files handed over while the list and the table grow, in pieces across
// blocks of both, are each hashed once into their own row. The digests are
// the published ones of "a" and "b" (coreutils, b3sum).
TEST(HashingBatch, HashesFilesHandedOverWhileTheListGrows) {
  ScopedTempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  const std::size_t count = DigestTable::ROWS_PER_BLOCK + 100;
  testing::CountingProgress progress;
  HashingBatch batch(SELECTION, progress, nullptr, several_workers());
  platform::PathList& list = batch.files();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back((dir / (i % 3 == 0 ? "b" : "a")).native());
    if (i % 700 == 699 || i + 1 == count) batch.hash_up_to(list.size());
  }
  ASSERT_TRUE(batch.finish());
  EXPECT_EQ(progress.total(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& expected = i % 3 == 0 ? DIGESTS_OF_B : DIGESTS_OF_A;
    const std::vector<DigestResult> row = row_digests(batch.table(), i);
    for (std::size_t k = 0; k < SELECTION.size(); ++k) {
      ASSERT_EQ(row[k].hex, expected[k]) << i;
    }
  }
}

// Starts threads as the system does, and counts those running.
struct CountedThreads {
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  std::size_t allowed = SIZE_MAX;  // further starts are refused

  BatchThreads limits(std::size_t workers, std::size_t readers) {
    return {.workers = workers,
            .readers = readers,
            .start = [this](std::function<void()> work) -> std::optional<std::thread> {
              if (static_cast<std::size_t>(started.load()) >= allowed) return std::nullopt;
              ++started;
              ++running;
              return std::thread([this, work = std::move(work)] {
                work();
                --running;
              });
            }};
  }
};

// Stopping leaves no thread of the batch running: once `stop` returns, the
// batch, with the list and the table it owns, can go at once (the sanitizer
// builds see any later touch), and the large files are not all hashed.
TEST(HashingBatch, StopEndsEveryThreadBeforeItReturns) {
  ScopedTempDir dir;
  write_file(dir / "large", std::string(3 * READ_BUFFER_SIZE, 'x'));
  CountedThreads threads;
  testing::CountingProgress progress;
  auto batch = std::make_unique<HashingBatch>(SELECTION, progress, nullptr, threads.limits(4, 4));
  for (int i = 0; i < 64; ++i) batch->files().push_back((dir / "large").native());
  batch->hash_up_to(64);
  batch->stop();
  EXPECT_EQ(threads.running.load(), 0);  // so the count cannot move any more
  EXPECT_LT(progress.total(), 64u);
  batch.reset();

  // A batch that was never handed a file starts no thread and stops at once.
  CountedThreads none;
  HashingBatch idle(SELECTION, progress, nullptr, none.limits(4, 4));
  idle.stop();
  EXPECT_EQ(none.started.load(), 0);
}

#ifndef _WIN32
// Drops the file's pages from the page cache (any user may, for a file it can
// open); false when they stay, as on file systems that live in memory. The
// check looks at the mapped page alone: a read, even one that may not wait,
// would have the system read the file back in.
// Whether the first page of the file is in the page cache, looked at through a
// mapping: a read, even one that may not wait, would have the system read it in.
bool in_cache(int fd) {
  void* page = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
  unsigned char resident = 1;
  if (page != MAP_FAILED) {
    (void)::mincore(page, 1, &resident);
    ::munmap(page, 1);
  }
  return (resident & 1) != 0;
}

bool evict_from_cache(const Path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const bool evicted = !in_cache(fd);
  ::close(fd);
  return evicted;
}

bool in_cache(const Path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool resident = in_cache(fd);
  ::close(fd);
  return resident;
}
#endif

// `count` files named f0, f1, ... holding "a" or, every third, "b".
std::vector<Path> a_and_b_files(const Path& directory, int count) {
  std::vector<Path> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(directory / ("f" + std::to_string(i)));
    write_file(paths.back(), i % 3 == 0 ? "b" : "a");
  }
  return paths;
}

void expect_a_and_b_digests(const DigestTable& table) {
  for (std::size_t i = 0; i < table.files(); ++i) {
    const auto& expected = i % 3 == 0 ? DIGESTS_OF_B : DIGESTS_OF_A;
    const std::vector<DigestResult> row = row_digests(table, i);
    for (std::size_t k = 0; k < SELECTION.size(); ++k) ASSERT_EQ(row[k].hex, expected[k]) << i;
  }
}

// Whether the batch read ahead while hashing `paths`, whose digests it must get right.
bool read_ahead_while_hashing(const std::vector<Path>& paths, BatchThreads threads) {
  testing::CountingProgress progress;
  HashingBatch batch(path_list(paths), SELECTION, progress, nullptr, std::move(threads));
  batch.hash_up_to(paths.size());
  EXPECT_TRUE(batch.finish());
  EXPECT_EQ(progress.total(), paths.size());
  expect_a_and_b_digests(batch.table());
  return batch.reads_ahead();
}

// `read_ahead_while_hashing` on `paths` in memory but for those `evict` drops,
// run again when the page cache was dropped meanwhile (another program that
// times cold runs on this machine): no value when it always was.
std::optional<bool> read_ahead_while_in_memory(const Path& directory,
                                               const std::vector<Path>& paths,
                                               const std::function<void()>& evict) {
#ifdef _WIN32
  (void)directory;
  evict();
  return read_ahead_while_hashing(paths, several_workers());
#else
  const Path witness = directory / "witness";  // in memory, and not hashed
  write_file(witness, "w");
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The witness first: a drop at any later point takes it along.
    (void)testing::read_file(witness);
    for (const Path& path : paths) (void)testing::read_file(path);
    evict();
    const bool read_ahead = read_ahead_while_hashing(paths, several_workers());
    if (in_cache(witness)) return read_ahead;
  }
  return std::nullopt;
#endif
}

// Files that are not in memory: once first reads keep waiting for the device,
// the files next in line are read ahead, and every digest is still the file's.
// A few such files among many in memory (a page the system is busy with looks
// the same) start nothing.
TEST(HashingBatch, ReadsAheadOnlyOnceReadsKeepWaitingForTheDevice) {
  QUENVALE_SKIP_ON_WINDOWS("the system does not tell a read from memory from one from the device");
#ifndef _WIN32
  ScopedTempDir dir;
  const std::vector<Path> paths = a_and_b_files(dir.path(), 300);
  for (const Path& path : paths) {
    if (!evict_from_cache(path)) GTEST_SKIP() << "this file system keeps its files in memory";
  }
  EXPECT_TRUE(read_ahead_while_hashing(paths, several_workers()));

  const std::optional<bool> read_ahead = read_ahead_while_in_memory(dir.path(), paths, [&] {
    for (std::size_t i = 0; i < paths.size(); i += 60) ASSERT_TRUE(evict_from_cache(paths[i]));
  });
  if (!read_ahead) GTEST_SKIP() << "the page cache was dropped during every run";
  EXPECT_FALSE(*read_ahead);
#endif
}

// Files in memory are hashed without reading ahead, wherever they are.
TEST(HashingBatch, DoesNotReadAheadFilesInMemory) {
  ScopedTempDir dir;
  const std::vector<Path> paths = a_and_b_files(dir.path(), 50);
  const std::optional<bool> read_ahead = read_ahead_while_in_memory(dir.path(), paths, [] {});
  if (!read_ahead) GTEST_SKIP() << "the page cache was dropped during every run";
  EXPECT_FALSE(*read_ahead);
}

// Where the system cannot read from memory alone (tmpfs), every file is read
// as usual: its digest is its own, never that of an empty file.
TEST(HashingBatch, HashesFilesWhereReadsFromMemoryAloneAreRefused) {
  const std::filesystem::path shared_memory = "/dev/shm";
  if (!std::filesystem::is_directory(shared_memory)) GTEST_SKIP() << "no /dev/shm on this system";
  ScopedTempDir dir(shared_memory);
  const std::vector<Path> paths = a_and_b_files(dir.path(), 300);
  EXPECT_FALSE(read_ahead_while_hashing(paths, several_workers()));
}

// A system that starts fewer threads than the batch may have (a limit on
// processes, no memory) leaves fewer workers and readers, or the owner alone,
// never a failed batch; threads are asked for only while files wait.
TEST(HashingBatch, HashesWithTheThreadsTheSystemGives) {
  ScopedTempDir dir;
  const std::vector<Path> paths = a_and_b_files(dir.path(), 300);
#ifndef _WIN32
  for (const Path& path : paths) (void)evict_from_cache(path);  // readers are asked for too
#endif
  for (const std::size_t allowed : {0, 1, 3}) {
    SCOPED_TRACE(allowed);
    CountedThreads threads;
    threads.allowed = allowed;
    (void)read_ahead_while_hashing(paths, threads.limits(8, 16));
    EXPECT_EQ(threads.running.load(), 0);
    EXPECT_LE(static_cast<std::size_t>(threads.started.load()), allowed);
  }
}

#ifdef __linux__
// The process limit of a user reached (ulimit -u): no thread starts, and the
// owner hashes every file itself. Root is not held to the limit.
TEST(HashingBatch, HashesAloneWhenNoThreadCanStartAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  const std::vector<Path> paths = a_and_b_files(dir.path(), 300);
  for (const Path& path : paths) (void)evict_from_cache(path);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &saved), 0);
  rlimit one = saved;
  one.rlim_cur = 1;  // this process counts already
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &one), 0);
  std::optional<std::thread> probe = start_system_thread([] {});
  const bool refused = !probe.has_value();
  if (probe) probe->join();
  (void)read_ahead_while_hashing(paths, BatchThreads::for_this_machine());
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &saved), 0);
  EXPECT_TRUE(refused) << "the limit did not bind";
}
#endif

// One thread reports the first failure in list order, and so do all threads.
TEST(HashFilesParallel, OnlyTheFirstOfSeveralFailuresIsReported) {
  ScopedTempDir dir;
  Batch batch;
  write_file(dir / "readable", "content");
  batch.add(dir / "readable");
  for (int i = 1; i < 50; ++i) batch.add(dir / ("missing" + std::to_string(i)));

  const Outcome one = run_watched(batch, dir.path(), Threads::One);
  EXPECT_EQ(one.error, missing_file_failure(dir / "missing1"));
  EXPECT_EQ(one.hashed, 1u);
  EXPECT_EQ(one.opened, opened_where_reported({"readable"}));

  const Outcome several = run_watched(batch, dir.path(), Threads::Several);
  EXPECT_EQ(several.error, missing_file_failure(dir / "missing1"));
  EXPECT_LE(several.hashed, 1u);
}

TEST(HashFilesParallel, UnreadableFileStopsTheBatchAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  Batch batch;
  for (const char* name : {"before", "locked", "after"}) {
    write_file(dir / name, "content");
    batch.add(dir / name);
  }
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  const std::string error = failure_for(
      dir / "locked", "Não foi possível abrir o arquivo.: Permission denied (os error 13)");

  const Outcome one = run_watched(batch, dir.path(), Threads::One);
  EXPECT_EQ(one.error, error);
  EXPECT_EQ(one.hashed, 1u);
  EXPECT_EQ(one.opened, opened_where_reported({"before"}));

  const Outcome several = run_watched(batch, dir.path(), Threads::Several);
  EXPECT_EQ(several.error, error);
  EXPECT_LT(several.hashed, batch.paths.size());
}

}  // namespace
}  // namespace quenvale
