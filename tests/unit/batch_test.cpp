#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "hashing/batch.hpp"
#include "hashing/file_digest.hpp"
#include "hashing/file_queue.hpp"
#include "hashing/read_ahead.hpp"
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

// Holds the threads of a batch at the opens of chosen files until something
// happened to another file, so that a test can order two files' work across
// threads whatever the system's timing: file `held`'s open waits until file
// `other` was about to be opened, or had failed. The batch's threads take
// `run_files` files at a time from the start.
class HeldOpens final : public BatchTestHooks {
 public:
  enum class Step { Opening, Failed };
  struct Hold {
    std::size_t held;
    Step until;
    std::size_t other;
  };

  explicit HeldOpens(std::vector<Hold> holds, std::size_t run_files = 1)
      : holds_(std::move(holds)), run_files_(run_files) {}

  void opening(std::size_t file) override {
    std::unique_lock lock(mutex_);
    seen_.push_back({file, Step::Opening});
    changed_.notify_all();
    for (const Hold& hold : holds_) {
      if (hold.held != file) continue;
      // A bound only for a batch that no longer takes the files in turn.
      if (!changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return happened(hold.other, hold.until); })) {
        timed_out_ = true;
      }
    }
  }
  void failed(std::size_t file) override {
    std::lock_guard lock(mutex_);
    seen_.push_back({file, Step::Failed});
    changed_.notify_all();
  }
  std::size_t run_files() const override { return run_files_; }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  bool happened(std::size_t file, Step step) const {
    return std::ranges::find(seen_, std::pair(file, step)) != seen_.end();
  }

  const std::vector<Hold> holds_;
  const std::size_t run_files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::size_t, Step>> seen_;
  bool timed_out_ = false;
};

// Of several files that fail, the first in list order is reported, whichever
// fails first: an earlier file that fails after a later one (its thread was
// held up), and a later one that was under way when an earlier one failed and
// fails after it, are both told apart from the first; whether the threads
// take the files one at a time or in runs (the two files in one run, taken
// apart by a thread that helps its taker through it).
TEST(HashFilesParallel, TheFirstFailingFileInListOrderIsReported) {
  ScopedTempDir dir;
  Batch batch;
  const std::size_t early = 1, late = 2, last = 60;  // the three missing files
  for (std::size_t i = 0; i < 64; ++i) {
    const Path path = dir / ("f" + std::to_string(i));
    if (i != early && i != late && i != last) write_file(path, "content");
    batch.add(path);
  }
  const std::string expected = missing_file_failure(batch.paths[early]);
  using Step = HeldOpens::Step;
  struct Case {
    const char* name;
    std::vector<HeldOpens::Hold> holds;
    int runs;
  } cases[] = {
      {"the later file fails first", {{early, Step::Failed, late}}, 1},
      {"the later file fails after the earlier, though started before it failed",
       {{early, Step::Opening, late}, {late, Step::Failed, early}},
       1},
      {"as the threads' timing falls", {}, 20},
  };
  for (const std::size_t run_files : {1, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << run_files << " at a time");
      for (int run_number = 0; run_number < c.runs; ++run_number) {
        HeldOpens hooks(c.holds, run_files);
        BatchThreads threads = several_workers();
        threads.hooks = &hooks;
        testing::CountingProgress progress;
        auto results = run(batch, progress, threads);
        EXPECT_FALSE(hooks.timed_out()) << "the files' work was not ordered as the case needs";
        ASSERT_FALSE(results);
        ASSERT_EQ(results.error().render(), expected) << "run " << run_number;
      }
    }
  }
}

constexpr std::string_view DIGESTS_OF_A[] = {testing::digests::SHA256_A, testing::digests::MD5_A,
                                             testing::digests::BLAKE3_A};
constexpr std::string_view DIGESTS_OF_B[] = {testing::digests::SHA256_B, testing::digests::MD5_B,
                                             testing::digests::BLAKE3_B};

// Files handed over while the list and the table grow, in pieces across
// blocks of both, are each hashed once into their own row, taken one at a
// time or in runs (whose last one, shorter, is taken once the list is whole).
// The digests are the published ones of "a" and "b" (coreutils, b3sum).
TEST(HashingBatch, HashesFilesHandedOverWhileTheListGrows) {
  ScopedTempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  const std::size_t count = DigestTable::ROWS_PER_BLOCK + 100;
  for (const std::size_t run_files : {1, 64}) {
    SCOPED_TRACE(run_files);
    HeldOpens runs({}, run_files);
    BatchThreads threads = several_workers();
    threads.hooks = &runs;
    testing::CountingProgress progress;
    HashingBatch batch(SELECTION, progress, nullptr, threads);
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
}

// In runs, a file whose thread is held up holds back none of the files of its
// run: another thread takes them. Here the first file's open waits until the
// second, of the same run, is being opened elsewhere.
TEST(HashingBatch, AThreadHeldUpInARunHoldsBackNoneOfItsFiles) {
  ScopedTempDir dir;
  write_file(dir / "a", "a");
  HeldOpens hooks({{0, HeldOpens::Step::Opening, 1}}, 8);
  BatchThreads threads = several_workers();
  threads.hooks = &hooks;
  testing::CountingProgress progress;
  HashingBatch batch(SELECTION, progress, nullptr, threads);
  for (int i = 0; i < 8; ++i) batch.files().push_back((dir / "a").native());
  batch.hash_up_to(8);
  ASSERT_TRUE(batch.finish());
  EXPECT_FALSE(hooks.timed_out()) << "the rest of the run waited for its first file";
  EXPECT_EQ(progress.total(), 8u);
}

// Opens keep waiting for the device once several among neighbours in the list
// had to look their names up and took as long as a read from the device; a
// few scattered ones, or slow opens of names the system knew (a processor
// taken away in the middle of an open), do not make it so.
TEST(ReadAhead, OpensWaitOnlyWhenSeveralNeighboursWaited) {
  const platform::PathList files;
  const FileQueue queue(1);
  const platform::ThreadStart start = platform::start_system_thread;
  using std::chrono::microseconds;
  const microseconds quick(2), waited(300);
  using platform::FirstRead;
  struct Case {
    const char* name;
    std::vector<std::size_t> waits;  // the files whose open was slow
    FirstRead name_looked_up;        // how the slow opens came
    bool opens_wait;
  } cases[] = {
      {"none", {}, FirstRead::FromDevice, false},
      {"three among neighbours", {0, 8, 16}, FirstRead::FromDevice, false},
      {"four far apart", {0, 5000, 10000, 15000}, FirstRead::FromDevice, false},
      {"four among neighbours, names known", {64, 72, 80, 88}, FirstRead::FromMemory, false},
      {"four among neighbours", {64, 72, 80, 88}, FirstRead::FromDevice, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAhead read_ahead(files, queue, 0, start);
    for (std::size_t file = 0; file < 16000; file += 8) {
      ASSERT_TRUE(read_ahead.asks(file));
      const bool waits = std::ranges::find(c.waits, file) != c.waits.end();
      read_ahead.heard(file, FirstRead::FromMemory,
                       waits ? c.name_looked_up : FirstRead::FromMemory, waits ? waited : quick);
    }
    EXPECT_EQ(read_ahead.opens_wait(), c.opens_wait);
    EXPECT_FALSE(read_ahead.started());
  }
}

// Starts threads as the system does, and counts those running.
struct CountedThreads {
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  std::atomic<int> thrown{0};
  std::size_t allowed = SIZE_MAX;   // further starts are refused
  std::size_t throwing = SIZE_MAX;  // further starts throw, as with no memory for the thread
  bool refuse_first = false;        // the first start is refused, later ones are not
  std::atomic<bool> refused_first{false};

  BatchThreads limits(std::size_t workers, std::size_t readers) {
    return {.workers = workers,
            .readers = readers,
            .start = [this](std::function<void()> work) -> std::optional<std::thread> {
              if (refuse_first && !refused_first.exchange(true)) return std::nullopt;
              if (static_cast<std::size_t>(started.load()) >= allowed) return std::nullopt;
              if (static_cast<std::size_t>(started.load()) >= throwing) {
                ++thrown;
                throw std::bad_alloc();
              }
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

// A stopped batch never passes for a finished one: its table is not whole.
// Whether it was stopped before any file was handed over or after, `finish`
// then fails, and so does every later call; nothing handed over after the
// stop starts a thread, and none is left running.
TEST(HashingBatch, FinishAfterStopFails) {
  ScopedTempDir dir;
  write_file(dir / "a", "a");
  for (const bool handed_before_the_stop : {false, true}) {
    SCOPED_TRACE(handed_before_the_stop ? "handed over, stopped" : "stopped, handed over");
    CountedThreads threads;
    testing::CountingProgress progress;
    HashingBatch batch(SELECTION, progress, nullptr, threads.limits(4, 4));
    for (int i = 0; i < 64; ++i) batch.files().push_back((dir / "a").native());
    if (handed_before_the_stop) batch.hash_up_to(32);
    batch.stop();
    const int started_at_the_stop = threads.started.load();
    batch.hash_up_to(64);
    for (int call = 0; call < 2; ++call) {
      const Status finished = batch.finish();
      ASSERT_FALSE(finished) << "call " << call;
      EXPECT_EQ(finished.error().render(), HASHING_STOPPED);
    }
    EXPECT_EQ(threads.started.load(), started_at_the_stop);
    EXPECT_EQ(threads.running.load(), 0);
  }
}

// `count` after at most a minute: the progress of hashing that runs on the
// batch's threads while the owner only watches.
std::uint64_t progress_after_waiting_for(const testing::CountingProgress& progress,
                                         std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (progress.total() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return progress.total();
}

// A start that throws (no memory for the thread's state) is a thread the
// system would not give: the batch goes on with the worker it has, which is
// still woken for the files handed over later, and the owner finishes it.
TEST(HashingBatch, AStartThatThrowsLeavesTheThreadsStarted) {
  ScopedTempDir dir;
  const std::size_t size = testing::SMALL_SIZES.back();  // long enough to call more workers in
  write_file(dir / "f", testing::reference_content(size));
  CountedThreads threads;
  threads.throwing = 1;
  testing::CountingProgress progress;
  HashingBatch batch(SELECTION, progress, nullptr, threads.limits(2, 0));
  for (const std::size_t files : {64, 128}) {
    while (batch.files().size() < files) batch.files().push_back((dir / "f").native());
    batch.hash_up_to(files);
    ASSERT_EQ(progress_after_waiting_for(progress, files), files);
  }
  ASSERT_TRUE(batch.finish());
  EXPECT_EQ(threads.started.load(), 1);
  EXPECT_GE(threads.thrown.load(), 1);
  EXPECT_EQ(threads.running.load(), 0);
  for (std::size_t i = 0; i < 128; i += 9) {
    EXPECT_EQ(row_digests(batch.table(), i), testing::reference_digests(size, SELECTION)) << i;
  }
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

// Counts the files a batch spreads, and the most threads one was offered.
struct SpreadWatch final : BatchTestHooks {
  void opening(std::size_t) override {}
  void failed(std::size_t) override {}
  void spreading(std::size_t, std::size_t threads) override {
    ++files;
    std::size_t seen = most.load();
    while (threads > seen && !most.compare_exchange_weak(seen, threads)) {
    }
  }
  std::atomic<int> files{0};
  std::atomic<std::size_t> most{0};
};

// `threads` with the files spread, told to `watch`.
BatchThreads spreading(BatchThreads threads, SpreadWatch& watch) {
  threads.spread_big_files = true;
  threads.hooks = &watch;
  return threads;
}

// Large files taken once the list is complete, with threads to spare, are
// spread; their digests are those of one thread, whatever threads the batch
// has and the system gives. With its first start refused the batch has no
// worker: the owner hashes the files one after another, and the last one,
// alone, is offered every thread the batch was given.
TEST(HashingBatch, SpreadFilesGiveTheDigestsOfOneThreadEach) {
  ScopedTempDir dir;
  Batch batch;
  std::vector<std::size_t> sizes = {testing::CHUNK + 1};
  for (std::size_t i = 0; i < 30; ++i) {
    sizes.push_back(testing::SMALL_SIZES[i % testing::SMALL_SIZES.size()]);
  }
  sizes.push_back(testing::CHUNK - 1);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Path path = dir / ("f" + std::to_string(i));
    write_file(path, testing::reference_content(sizes[i]));
    batch.add(path);
  }
  struct Case {
    const char* name;
    std::size_t workers;
    bool refuse_first;
    std::size_t allowed;
    bool owner_alone;
  } cases[] = {
      {"the owner alone, its helpers started", 7, true, SIZE_MAX, true},
      {"every start refused", 7, false, 0, true},
      {"two workers", 2, false, SIZE_MAX, false},
      {"seven workers", 7, false, SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedThreads threads;
    threads.refuse_first = c.refuse_first;
    threads.allowed = c.allowed;
    SpreadWatch watch;
    testing::CountingProgress progress;
    auto results = run(batch, progress, spreading(threads.limits(c.workers, 0), watch));
    ASSERT_TRUE(results) << results.error().render();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(row_digests(*results, i), testing::reference_digests(sizes[i], SELECTION)) << i;
    }
    EXPECT_EQ(progress.total(), sizes.size());
    EXPECT_EQ(threads.running.load(), 0);
    if (c.owner_alone) {
      EXPECT_EQ(watch.most.load(), c.workers + 1);
      EXPECT_EQ(threads.started.load() > 0, c.allowed != 0);
    }
  }
}

// A spread file fails as any other: the batch reports the first failure in
// list order, the owner alone (which spreads the first two files) or with
// workers as the threads' timing falls.
TEST(HashingBatch, SpreadingKeepsTheFirstFailureInListOrder) {
  ScopedTempDir dir;
  Batch batch;
  for (const char* name : {"large", "missing", "large", "missing"}) batch.add(dir / name);
  write_file(dir / "large", std::string(std::size_t{3} << 20, 'x'));
  const std::string expected = missing_file_failure(batch.paths[1]);
  for (const bool owner_alone : {true, false}) {
    for (int run_number = 0; run_number < (owner_alone ? 1 : 10); ++run_number) {
      SCOPED_TRACE(::testing::Message()
                   << (owner_alone ? "the owner alone" : "workers") << ", run " << run_number);
      CountedThreads threads;
      threads.refuse_first = owner_alone;
      SpreadWatch watch;
      testing::CountingProgress progress;
      auto results = run(batch, progress, spreading(threads.limits(7, 0), watch));
      ASSERT_FALSE(results);
      EXPECT_EQ(results.error().render(), expected);
      if (owner_alone) {
        EXPECT_EQ(watch.files.load(), 2);
      }
      EXPECT_EQ(threads.running.load(), 0);
    }
  }
}

// Unless told to, a batch hashes each file on one thread, the last one alone
// included: Quenvale's own hashing does.
TEST(HashingBatch, SpreadsNoFileUnlessTold) {
  ScopedTempDir dir;
  Batch batch;
  batch.add(dir / "small");
  batch.add(dir / "large");
  write_file(dir / "small", "small");
  write_file(dir / "large", std::string(std::size_t{3} << 20, 'x'));
  CountedThreads threads;
  threads.refuse_first = true;  // the owner alone
  SpreadWatch watch;
  BatchThreads owner_alone = threads.limits(7, 0);
  owner_alone.hooks = &watch;
  BatchThreads machine = BatchThreads::for_this_machine();
  machine.hooks = &watch;
  for (const BatchThreads* limits : {&owner_alone, &machine}) {
    testing::CountingProgress progress;
    ASSERT_TRUE(run(batch, progress, *limits));
  }
  EXPECT_EQ(watch.files.load(), 0);
  EXPECT_EQ(threads.started.load(), 0);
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
  std::optional<std::thread> probe = platform::start_system_thread([] {});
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
