// Records against files: files by content, each given once, a record's own
// name first; and the algorithm of a list that does not say it, found from
// what the files match, the most matched one winning and menu order breaking
// a tie.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_matching.hpp"
#include "verify/hashing_rounds.hpp"
#include "verify/record_comparison.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;
using namespace testing::digests;

// The files of `tree`, written from (name, content) pairs.
fs::path make_tree(const testing::ScopedTempDir& dir,
                   const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path tree = dir / "tree";
  fs::create_directories(tree);
  for (const auto& [name, content] : files) testing::write_file(tree / name, content);
  return tree;
}

TEST(ContentIndex, GivesEachFileOnceTheRecordsOwnNameFirst) {
  testing::ScopedTempDir dir;
  const fs::path tree = make_tree(dir, {{"x1", "a"}, {"b", "a"}, {"x2", "a"}, {"y", "b"}});
  ChecksumList list = parse_checksum_list(
      std::string(SHA256_A) + " SHA-256 b\n" + std::string(SHA256_A) + " SHA-256 c\n" +
          std::string(SHA256_A) + " SHA-256 d\n" + std::string(SHA256_A) + " SHA-256 e\n",
      ListSyntax::Lines);
  const std::vector<ListRecord> records = group_records(list);
  HashingRounds rounds;
  const HashAlgorithm sha256[] = {HashAlgorithm::Sha256};
  HashingRound& round = rounds.start(sha256, tree.native().size(), DrawTarget::hidden(), {"", ""});
  for (const char* name : {"x1", "b", "x2", "y"}) rounds.add(testing::native_joined(tree, name));
  round.finish();
  ContentIndex index(list, records, rounds, sha256);
  for (std::uint32_t f = 0; f < rounds.size(); ++f) index.add(f, f == 1 ? "b" : "");
  EXPECT_EQ(index.take(1, "c"), 0u);  // the first of that content
  EXPECT_EQ(index.take(0, "b"), 1u);  // its own name, though not first
  EXPECT_EQ(index.take(2, "d"), 2u);
  EXPECT_EQ(index.take(3, "e"), std::nullopt);  // none of that content left
}

TEST(RecordComparison, TheAlgorithmTheFilesMatchMostSettlesTheList) {
  const struct {
    std::string what;
    std::string list;  // 64 digits a line, a neutral name
    HashAlgorithm found;
  } cases[] = {
      {"two SHA-256, one BLAKE3",
       std::string(SHA256_A) + "  a\n" + std::string(SHA256_B) + "  b\n" + std::string(BLAKE3_B) +
           "  c\n",
       HashAlgorithm::Sha256},
      {"two BLAKE3, one SHA-256",
       std::string(BLAKE3_A) + "  a\n" + std::string(BLAKE3_B) + "  b\n" + std::string(SHA256_B) +
           "  c\n",
       HashAlgorithm::Blake3},
      {"a tie: menu order", std::string(SHA256_A) + "  a\n" + std::string(BLAKE3_B) + "  c\n",
       HashAlgorithm::Sha256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    const fs::path tree = make_tree(dir, {{"a", "a"}, {"b", "b"}, {"c", "b"}});
    ChecksumList list = parse_checksum_list(c.list, ListSyntax::Lines);
    const std::vector<ListRecord> records = group_records(list);
    EntryMatching matching(list, records, NameContext{KeyKind::Path, {}}, tree);
    HashingRounds rounds;
    const std::vector<HashAlgorithm> candidates = algorithms_of_length(32);
    HashingRound& round =
        rounds.start(candidates, tree.native().size(), DrawTarget::hidden(), {"", ""});
    for (Target& target : matching.targets()) target.file = rounds.add(*matching.path_of(target));
    round.finish();
    TreeCheck check;
    check.records.resize(records.size());
    RecordComparison comparison(list, records, matching, rounds, check);
    comparison.settle_algorithms();
    ASSERT_EQ(check.algorithms_found.size(), 1u);
    EXPECT_EQ(check.algorithms_found[0].algorithm, c.found);
    for (const ListEntry& entry : list.entries) EXPECT_EQ(entry.algorithm, c.found);
  }
}

}  // namespace
}  // namespace quenvale::verify
