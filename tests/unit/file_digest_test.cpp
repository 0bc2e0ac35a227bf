#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/file_digest.hpp"
#include "reference_files.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;
using testing::ScopedTempDir;
using testing::write_file;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Sizes on either side of a chunk and past three: a chunk dropped, repeated or
// cut short changes every digest.
TEST(HashFile, DigestsEveryAlgorithmAndAdvancesTheBarByTheBytesRead) {
  using testing::CHUNK;
  struct Case {
    std::size_t size;
    std::uint64_t advances;  // one per chunk read
  } cases[] = {
      {0, 0}, {CHUNK - 1, 1}, {CHUNK, 1}, {CHUNK + 1, 2}, {3 * CHUNK + 5, 4},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    write_file(dir / "f", testing::reference_content(c.size));
    testing::CountingProgress progress;
    auto digests = hash_file(dir / "f", ALL_ALGORITHMS, &progress);
    ASSERT_TRUE(digests) << digests.error().render();
    EXPECT_EQ(*digests, testing::reference_digests(c.size, ALL_ALGORITHMS));
    EXPECT_EQ(progress.total(), c.size);
    EXPECT_EQ(progress.calls(), c.advances);
  }
}

// Asking the first chunk of memory alone changes nothing in what is read,
// whatever the file system answers: on one that cannot read that way (tmpfs)
// the plain read gives the chunk, never an end of file.
TEST(HashFile, FirstChunkAskedOfMemoryAloneIsTheFilesOwn) {
  using testing::CHUNK;
  std::vector<std::filesystem::path> places = {std::filesystem::temp_directory_path()};
  if (std::filesystem::is_directory("/dev/shm")) places.emplace_back("/dev/shm");
  for (const std::filesystem::path& place : places) {
    ScopedTempDir dir(place);
    for (const std::size_t size : {std::size_t{0}, CHUNK - 1, CHUNK + 1}) {
      SCOPED_TRACE(dir.path().string() + " " + std::to_string(size));
      write_file(dir / "f", testing::reference_content(size));
      std::vector<std::byte> out(digests_size(ALL_ALGORITHMS));
      platform::FirstRead first = platform::FirstRead::NotAsked;
      ASSERT_TRUE(hash_file_into(dir / "f", ALL_ALGORITHMS, nullptr, out, {.first_read = &first}));
      std::span<const std::byte> rest = out;
      std::vector<DigestResult> digests;
      for (const HashAlgorithm algorithm : ALL_ALGORITHMS) {
        digests.push_back({algorithm, to_lower_hex(rest.first(digest_length(algorithm)))});
        rest = rest.subspan(digest_length(algorithm));
      }
      EXPECT_EQ(digests, testing::reference_digests(size, ALL_ALGORITHMS));
      EXPECT_NE(first, platform::FirstRead::FromDevice);  // just written: in memory
    }
  }
}

// An empty file gives the empty-message digests; results follow the list order.
TEST(HashFile, KnownDigestsInListOrder) {
  struct Case {
    std::string_view content;
    std::vector<DigestResult> digests;
  } cases[] = {
      {"",
       {{A::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {A::Blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"}}},
      {"abc",
       {{A::Blake3, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
        {A::Md5, "900150983cd24fb0d6963f7d28e17f72"}}},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    write_file(dir / "f", c.content);
    std::vector<HashAlgorithm> algorithms;
    for (const DigestResult& d : c.digests) algorithms.push_back(d.algorithm);
    auto digests = hash_file(dir / "f", algorithms, nullptr);
    ASSERT_TRUE(digests) << digests.error().render();
    EXPECT_EQ(*digests, c.digests) << c.content;
  }
}

// The chunk buffer is reused from call to call: bytes left in it by a large
// file must not leak into the digest of a smaller one.
TEST(HashFile, SmallFileAfterLargeFileOnTheSameThread) {
  ScopedTempDir dir;
  write_file(dir / "large", random_bytes(READ_BUFFER_SIZE + 1, 1));
  write_file(dir / "abc", "abc");
  ASSERT_TRUE(hash_file(dir / "large", std::vector{A::Md5}, nullptr));
  auto digests = hash_file(dir / "abc", std::vector{A::Md5}, nullptr);
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->at(0).hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HashFile, MissingFileCannotBeOpened) {
  ScopedTempDir dir;
  auto digests = hash_file(dir / "missing", ALL_ALGORITHMS, nullptr);
  ASSERT_FALSE(digests);
  EXPECT_EQ(digests.error().render(),
            "Não foi possível abrir o arquivo.: " +
                testing::os_text("No such file or directory (os error 2)", 2));
}

// A directory opens for reading on this system but fails at the first read,
// which reports the system's error alone.
TEST(HashFile, FailedReadReportsTheBareSystemError) {
  QUENVALE_SKIP_ON_WINDOWS("a directory does not open for reading there");
  ScopedTempDir dir;
  testing::CountingProgress progress;
  auto digests = hash_file(dir.path(), ALL_ALGORITHMS, &progress);
  ASSERT_FALSE(digests);
  EXPECT_EQ(digests.error().render(), "Is a directory (os error 21)");
  EXPECT_EQ(progress.total(), 0u);
}

TEST(HashFile, UnreadableFileCannotBeOpenedAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  ScopedTempDir dir;
  write_file(dir / "secret", "abc");
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::none);
  auto digests = hash_file(dir / "secret", std::vector{A::Md5}, nullptr);
  ASSERT_FALSE(digests);
  EXPECT_EQ(digests.error().render(),
            "Não foi possível abrir o arquivo.: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quenvale
