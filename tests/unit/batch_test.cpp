#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "console/progress.hpp"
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
  std::vector<std::string> display_paths;

  void add(const Path& path) {
    paths.push_back(path);
    display_paths.push_back("shown/" + path.filename().string());
  }
};

Result<std::vector<FileResult>> run(const Batch& batch, ConsoleProgress& bar) {
  return hash_files_parallel(batch.paths, batch.display_paths, SELECTION, bar);
}

std::string failure_for(const Path& path, std::string_view cause) {
  return "Falha ao calcular hash de: " + path_text(path) + ": " + std::string(cause);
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
  Batch backward{{forward.paths.rbegin(), forward.paths.rend()},
                 {forward.display_paths.rbegin(), forward.display_paths.rend()}};

  for (const Batch* batch : {&forward, &backward}) {
    const std::size_t n = batch->paths.size();
    ConsoleProgress bar(n, DrawTarget::hidden());
    auto results = run(*batch, bar);
    ASSERT_TRUE(results) << results.error().render();
    ASSERT_EQ(results->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const FileResult& result = (*results)[i];
      EXPECT_EQ(result.file_index, i);
      EXPECT_EQ(result.file_display, batch->display_paths[i]);
      auto expected = hash_file(batch->paths[i], SELECTION, nullptr);
      ASSERT_TRUE(expected);
      EXPECT_EQ(result.digests, *expected) << batch->display_paths[i];
    }
    EXPECT_EQ(bar.position(), n);
  }
}

TEST(HashFilesParallel, EmptyFilesGiveTheEmptyMessageDigests) {
  ScopedTempDir dir;
  Batch batch;
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir / name, "");
    batch.add(dir / name);
  }
  ConsoleProgress bar(3, DrawTarget::hidden());
  auto results = run(batch, bar);
  ASSERT_TRUE(results);
  const std::vector<DigestResult> empty = {
      {A::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {A::Md5, "d41d8cd98f00b204e9800998ecf8427e"},
      {A::Blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
  };
  for (const FileResult& result : *results) EXPECT_EQ(result.digests, empty);
  EXPECT_EQ(bar.position(), 3u);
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
  const Path missing = dir / "caf\xFF";
  batch.paths[3] = missing;
  ConsoleProgress bar(batch.paths.size(), DrawTarget::hidden());
  auto results = run(batch, bar);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().render(),
            failure_for(dir / "caf\uFFFD",
                        "Não foi possível abrir o arquivo.: No such file or directory (os error 2)"));
  EXPECT_LT(bar.position(), batch.paths.size());
}

TEST(HashFilesParallel, OnlyTheFirstOfSeveralFailuresIsReported) {
  ScopedTempDir dir;
  Batch batch;
  for (int i = 0; i < 50; ++i) batch.add(dir / ("missing" + std::to_string(i)));
  ConsoleProgress bar(batch.paths.size(), DrawTarget::hidden());
  auto results = run(batch, bar);
  ASSERT_FALSE(results);
  const std::string rendered = results.error().render();
  bool names_one_of_them = false;
  for (const Path& path : batch.paths) {
    names_one_of_them |= rendered == failure_for(path, "Não foi possível abrir o arquivo.: "
                                                       "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(names_one_of_them) << rendered;
  EXPECT_EQ(bar.position(), 0u);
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
  ConsoleProgress bar(2, DrawTarget::hidden());
  auto results = run(batch, bar);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().render(),
            failure_for(dir / "locked",
                        "Não foi possível abrir o arquivo.: Permission denied (os error 13)"));
  EXPECT_LT(bar.position(), 2u);
}

}  // namespace
}  // namespace quenvale
