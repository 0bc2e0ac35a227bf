#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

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

Result<DigestTable> run(const Batch& batch, ProgressSink& progress) {
  platform::PathList list;
  for (const Path& path : batch.paths) list.push_back(path.native());
  return hash_files_parallel(list, SELECTION, progress);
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

// With one thread, the caller's (the global limit lets no worker join), the
// batch takes its files one after the other in list order, so a failure stops
// it right there: the files before it are hashed and none after it is opened.
// With all threads, files after it may be running already when the failure is
// recorded (none starts after); the failed file is never counted.
enum class Threads { One, All };

struct Outcome {
  std::string error;                // rendered; empty when the batch succeeded
  std::uint64_t hashed = 0;         // files the progress counted
  std::vector<std::string> opened;  // in the batch's directory, where reported
};

Outcome run_watched(const Batch& batch, const Path& directory, Threads threads) {
  std::optional<tbb::global_control> one_thread;
  if (threads == Threads::One) one_thread.emplace(tbb::global_control::max_allowed_parallelism, 1);
  OpenWatch watch(directory);
  testing::CountingProgress progress;
  auto results = run(batch, progress);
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

  const Outcome all = run_watched(batch, dir.path(), Threads::All);
  EXPECT_EQ(all.error, error);
  EXPECT_LT(all.hashed, batch.paths.size());
}

// One thread reports the first failure in list order; all threads report one
// of them, the first recorded.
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

  const Outcome all = run_watched(batch, dir.path(), Threads::All);
  bool names_one_of_them = false;
  for (std::size_t i = 1; i < batch.paths.size(); ++i) {
    names_one_of_them |= all.error == missing_file_failure(batch.paths[i]);
  }
  EXPECT_TRUE(names_one_of_them) << all.error;
  EXPECT_LE(all.hashed, 1u);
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
  const std::string error =
      failure_for(dir / "locked", "Não foi possível abrir o arquivo.: Permission denied (os error 13)");

  const Outcome one = run_watched(batch, dir.path(), Threads::One);
  EXPECT_EQ(one.error, error);
  EXPECT_EQ(one.hashed, 1u);
  EXPECT_EQ(one.opened, opened_where_reported({"before"}));

  const Outcome all = run_watched(batch, dir.path(), Threads::All);
  EXPECT_EQ(all.error, error);
  EXPECT_LT(all.hashed, batch.paths.size());
}

}  // namespace
}  // namespace quenvale
