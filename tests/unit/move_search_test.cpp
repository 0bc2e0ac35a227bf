// The search for moves reads no more than it must: empty files never, and a
// large unrelated file not while a smaller one is still to be tried.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_matching.hpp"
#include "verify/hashing_rounds.hpp"
#include "verify/move_search.hpp"
#include "verify/record_comparison.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;
using namespace testing::digests;

constexpr std::string_view EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(FindMoves, ReadsSmallFilesFirstAndNoEmptyOne) {
  testing::ScopedTempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree);
  testing::write_file(tree / "vazio", "");
  testing::write_file(tree / "a2.txt", "a");
  // Larger than a wave: read only once nothing smaller is left.
  testing::write_file(tree / "grande.iso", "x");
  fs::resize_file(tree / "grande.iso", std::uintmax_t{100} << 20);
  const ChecksumList list = parse_checksum_list(
      std::string(SHA256_A) + "  a.txt\n" + std::string(EMPTY_SHA256) + "  vazio-antigo\n",
      ListSyntax::Lines);
  ChecksumList settled = list;
  for (ListEntry& entry : settled.entries) entry.algorithm = HashAlgorithm::Sha256;
  const std::vector<ListRecord> records = group_records(settled);
  const EntryMatching matching(settled, records, NameContext{KeyKind::Path, {}}, tree);
  TreeCheck check;
  check.records.resize(records.size());  // both missing
  platform::PathList listed(tree.native().size());
  for (const char* name : {"grande.iso", "vazio", "a2.txt"}) {
    listed.push_back(testing::native_joined(tree, name));
  }
  HashingRounds rounds;
  const std::vector<std::uint32_t> candidates{0, 1, 2};
  const std::vector<bool> moved = find_moves(settled, records, matching, listed, candidates,
                                             DrawTarget::hidden(), rounds, check);
  EXPECT_EQ(moved, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(check.records[0].outcome, Outcome::Moved);
  EXPECT_EQ(check.records[1].outcome, Outcome::Missing);  // an empty record never moves
  // The moved file alone was read.
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].path().path(), fs::path(testing::native_joined(tree, "a2.txt")));
}

}  // namespace
}  // namespace quenvale::verify
