#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "hashing/batch.hpp"
#include "hashing/file_digest.hpp"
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

// A large file first and many small ones behind it: the large one finishes
// last, yet its result stays first.
TEST(HashFilesParallel, ResultsFollowTheListNotTheFinishingOrder) {
  ScopedTempDir dir;
  Batch forward;
  std::string large(2 * READ_BUFFER_SIZE + 5, '\0');
  std::mt19937 random(3);
  for (char& c : large) c = static_cast<char>(random());
  write_file(dir / "large", large);
  forward.add(dir / "large");
  for (int i = 0; i < 40; ++i) {
    const Path path = dir / ("small" + std::to_string(i));
    write_file(path, i % 5 == 0 ? "" : std::string(static_cast<std::size_t>(i) * 1000, 'x'));
    forward.add(path);
  }
  Batch backward{{forward.paths.rbegin(), forward.paths.rend()}};

  for (const Batch* batch : {&forward, &backward}) {
    const std::size_t n = batch->paths.size();
    testing::CountingProgress progress;
    auto results = run(*batch, progress);
    ASSERT_TRUE(results) << results.error().render();
    ASSERT_EQ(results->files(), n);
    for (std::size_t i = 0; i < n; ++i) {
      auto expected = hash_file(batch->paths[i], SELECTION, nullptr);
      ASSERT_TRUE(expected);
      EXPECT_EQ(row_digests(*results, i), *expected) << batch->paths[i];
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
  testing::CountingProgress progress;
  auto results = run(batch, progress);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().render(),
            failure_for(dir.path() / testing::native("caf\uFFFD"),
                        "Não foi possível abrir o arquivo.: " + testing::os_text("No such file or directory (os error 2)", 2)));
  EXPECT_LT(progress.total(), batch.paths.size());
}

TEST(HashFilesParallel, OnlyTheFirstOfSeveralFailuresIsReported) {
  ScopedTempDir dir;
  Batch batch;
  for (int i = 0; i < 50; ++i) batch.add(dir / ("missing" + std::to_string(i)));
  testing::CountingProgress progress;
  auto results = run(batch, progress);
  ASSERT_FALSE(results);
  const std::string rendered = results.error().render();
  bool names_one_of_them = false;
  for (const Path& path : batch.paths) {
    names_one_of_them |= rendered == failure_for(path, "Não foi possível abrir o arquivo.: " +
                                                       testing::os_text("No such file or directory (os error 2)", 2));
  }
  EXPECT_TRUE(names_one_of_them) << rendered;
  EXPECT_EQ(progress.total(), 0u);
}

TEST(HashFilesParallel, UnreadableFileStopsTheBatchAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  Batch batch;
  for (const char* name : {"readable", "locked"}) {
    write_file(dir / name, "content");
    batch.add(dir / name);
  }
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  testing::CountingProgress progress;
  auto results = run(batch, progress);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().render(),
            failure_for(dir / "locked",
                        "Não foi possível abrir o arquivo.: Permission denied (os error 13)"));
  EXPECT_LT(progress.total(), 2u);
}

}  // namespace
}  // namespace quenvale
