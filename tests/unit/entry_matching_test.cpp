// Which file each record names: the merge of list and listing places a file
// exactly as looking its key up does, in any order the two come in; records
// of one key are one target; a bare name's files below the directory are its
// others.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_matching.hpp"
#include "verify/entry_resolution.hpp"

namespace quenvale::verify {
namespace {

using namespace testing::digests;

const platform::Path BASE("base");

// The listed path of `relative` below the base, as the walk joins it.
platform::NativeString listed(std::string_view relative) {
  return testing::native_joined(BASE, relative);
}

struct Case {
  std::string what;
  std::string list;               // the list's text
  std::vector<std::string> tree;  // listed files, relative, in listing order
};

std::vector<Case> cases() {
  std::vector<std::string> names;
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 30; ++f)
      names.push_back("d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  const auto quenvale = [&](auto pick) {
    std::string text;
    for (const std::string& n : names) {
      if (pick(n)) text += std::string(SHA256_A) + " SHA-256 /" + n + "\n";
    }
    return text;
  };
  const auto gnu = [&] {
    std::string text;
    for (const std::string& n : names) text += std::string(SHA256_A) + "  " + n + "\n";
    return text;
  };
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<std::string> changed;  // every third gone, a new one every fifth
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 5 == 0) changed.push_back(names[i] + ".novo");
    if (i % 3 != 0) changed.push_back(names[i]);
  }
  return {
      {"in the list's order", quenvale([](auto&) { return true; }), names},
      {"reversed", quenvale([](auto&) { return true; }), reversed},
      {"shuffled", gnu(), shuffled},
      {"files gone and new", quenvale([](auto&) { return true; }), changed},
      {"a list of some", quenvale([](const std::string& n) { return n.back() == '7'; }), names},
  };
}

TEST(EntryMatching, TheMergePlacesEachFileAsLookingItsKeyUpWould) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const ChecksumList list = parse_checksum_list(c.list, ListSyntax::Lines);
    const std::vector<ListRecord> records = group_records(list);
    const NameContext context{quenvale_kind_of(list), {}};
    EntryMatching matching(list, records, context, BASE);
    for (const std::string& name : c.tree) {
      const platform::NativeString path = listed(name);
      const std::span<const std::uint32_t> hits =
          matching.targets_of(platform::PathView(path), false);
      // The reference: the record whose key the file has, found by its text.
      std::vector<std::uint32_t> expected;
      for (std::size_t r = 0; r < records.size(); ++r) {
        const Target& target = matching.targets()[matching.target_of(r)];
        if (matching.key(target) == listed_key(target.kind, platform::PathView(path), BASE)) {
          expected.push_back(matching.target_of(r));
        }
      }
      EXPECT_EQ(std::vector<std::uint32_t>(hits.begin(), hits.end()), expected) << name;
    }
  }
}

TEST(EntryMatching, RecordsOfOneKeyAreOneTargetAndBareNamesKeepTheirFilesBelow) {
  const std::string sha = std::string(SHA256_A);
  const ChecksumList list = parse_checksum_list(
      sha + " SHA-256 a.txt\n" + sha + " SHA-256 b.txt\n" + sha + " SHA-256 a.txt\n",
      ListSyntax::Lines);
  const std::vector<ListRecord> records = group_records(list);
  EntryMatching matching(list, records, NameContext{KeyKind::QuenvaleName, {}}, BASE);
  ASSERT_EQ(matching.targets().size(), 2u);
  EXPECT_TRUE(matching.name_repeated());
  Target& a = matching.targets()[matching.target_of(0)];
  EXPECT_EQ(matching.target_of(2), matching.target_of(0));
  EXPECT_EQ(matching.records_of(a), (std::vector<std::uint32_t>{0, 2}));
  matching.give(a, 5, true);
  matching.give(a, 3, false);
  matching.give(a, 7, true);
  EXPECT_EQ(matching.files_of(a), (std::vector<std::uint32_t>{3, 5, 7}));
  // A file of another name below, or of no listed name, has no target.
  EXPECT_TRUE(matching.targets_of(platform::PathView(listed("sub/c.txt")), true).empty());
  EXPECT_EQ(matching.targets_of(platform::PathView(listed("sub/b.txt")), true).size(), 1u);
}

}  // namespace
}  // namespace quenvale::verify
