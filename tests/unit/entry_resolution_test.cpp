// Where entries lead: which names stay inside the directory, the keys that
// meet the listing's files, and the records a list's lines make.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"

namespace quenvale::verify {
namespace {

using namespace quenvale::testing::digests;

// Sets only the two fields that decide how a name is read. The name itself is passed beside the
// entry, as it is when it comes from a parsed list.
ListEntry entry_of(ListFormat format, bool escaped = false) {
  ListEntry entry;
  entry.format = format;
  entry.escaped = escaped;
  return entry;
}

// Empty and "." components vanish from the key, and an unescaped backslash separates like "/".
// "sub/.." and "." never climb above the directory, yet count as outside, since they name the
// directory itself and no file in it.
TEST(EntryResolution, OtherToolsNamesArePathsBelowTheDirectory) {
  const struct {
    std::string_view name;
    bool escaped;
    bool outside;
    bool directly_in;
    std::string_view key;
  } cases[] = {
      {"a.txt", false, false, true, "a.txt"},
      {"./a.txt", false, false, true, "a.txt"},
      {"sub//deep/./c.txt", false, false, false, "sub/deep/c.txt"},
      {"sub\\c.txt", false, false, false, "sub/c.txt"},
      {"../a.txt", false, true, false, ""},
      {"sub/../../a.txt", false, true, false, ""},
      {"sub/..", false, true, false, ""},
      {"/etc/passwd", false, true, false, ""},
      {"\\etc\\passwd", false, true, false, ""},
      {".", false, true, false, ""},
      // An escaped name wrote its backslashes out: a name character where a
      // name can hold one, a separator where it cannot.
      {"a\\b.txt", true, false, !testing::ON_WINDOWS, testing::ON_WINDOWS ? "a/b.txt" : "a\\b.txt"},
      {"C:x.txt", false, testing::ON_WINDOWS, !testing::ON_WINDOWS, "C:x.txt"},
  };
  for (const auto& c : cases) {
    // The Quenvale kind passed here must have no effect: an entry in GNU format gets the Path kind
    // whatever the list's own form is.
    const EntryPlace place =
        place_of(entry_of(ListFormat::Gnu, c.escaped), c.name, KeyKind::QuenvaleRelative);
    EXPECT_EQ(place.kind, KeyKind::Path) << c.name;
    EXPECT_EQ(place.outside, c.outside) << c.name;
    // path_below has to yield nothing for exactly the names marked outside. If the two disagreed,
    // an entry could be reported as outside and still lead to a file, or the reverse.
    EXPECT_EQ(place.outside, !path_below("d", entry_of(ListFormat::Gnu, c.escaped), c.name))
        << c.name;
    // For names outside, the table's last two columns are only fillers, so they are not compared.
    if (c.outside) continue;
    EXPECT_EQ(place.directly_in, c.directly_in) << c.name;
    EXPECT_EQ(place.path_key, c.key) << c.name;
  }
}

// The leading "/" here says that the file lies in a subdirectory; in a GNU line the same character
// makes the name absolute and so outside. Removing it does not excuse what follows: "/../a.jpg" is
// still outside.
TEST(EntryResolution, QuenvalesLeadingSlashIsBelowTheDirectory) {
  const ListEntry quenvale = entry_of(ListFormat::Quenvale);
  const EntryPlace below = place_of(quenvale, "/sub/a.jpg", KeyKind::QuenvaleRelative);
  EXPECT_FALSE(below.outside);
  EXPECT_FALSE(below.directly_in);
  EXPECT_EQ(below.kind, KeyKind::QuenvaleRelative);
  const EntryPlace direct = place_of(quenvale, "a.jpg", KeyKind::QuenvaleName);
  EXPECT_TRUE(direct.directly_in);
  EXPECT_EQ(direct.kind, KeyKind::QuenvaleName);
  EXPECT_TRUE(place_of(quenvale, "/../a.jpg", KeyKind::QuenvaleRelative).outside);
  EXPECT_EQ(path_below("d", quenvale, "/sub/a.jpg"), testing::native_joined("d", "sub/a.jpg"));
}

// This is the listing's side of the match: one file gets a different key for each form a list may
// use. The name form drops the directory, so base/a.jpg and base/sub/a.jpg share the key "a.jpg"
// and cannot be told apart by it.
TEST(EntryResolution, ListedFilesMeetTheKeysOfTheirForm) {
  const platform::Path directory("base");
  const platform::NativeString below = testing::native_joined("base", "sub/a.jpg");
  const platform::NativeString direct = testing::native_joined("base", "a.jpg");
  EXPECT_EQ(listed_key(KeyKind::QuenvaleRelative, below, directory), "/sub/a.jpg");
  EXPECT_EQ(listed_key(KeyKind::QuenvaleRelative, direct, directory), "a.jpg");
  EXPECT_EQ(listed_key(KeyKind::QuenvaleName, below, directory), "a.jpg");
  EXPECT_EQ(listed_key(KeyKind::Path, below, directory), "sub/a.jpg");
  EXPECT_EQ(shown_below(below, directory), "sub/a.jpg");
}

// A record is a first index and a count over neighbouring entries. It ends when the name or the
// format changes, or when an algorithm comes up again: entries 0 and 1 form {0, 2}, while entry 2
// repeats SHA-256 for a.txt and starts {2, 1}.
TEST(EntryResolution, RecordsGatherAFilesConsecutiveAlgorithms) {
  const std::string sha = std::string(SHA256_A);
  const std::string text = sha + " SHA-256 a.txt\n" + sha + " BLAKE3 a.txt\n" +  // one file
                           sha + " SHA-256 a.txt\n" +                            // another a.txt
                           sha + " SHA-256 b.txt\n" + sha + " BLAKE3 c.txt\n" +
                           "SHA256 (c.txt) = " + sha + "\n";  // another format: another record
  const ChecksumList list = parse_checksum_list(text, ListSyntax::Lines);
  const std::vector<ListRecord> records = group_records(list);
  std::vector<std::pair<std::size_t, std::size_t>> got;
  for (const ListRecord& r : records) got.emplace_back(r.first_entry, r.entry_count);
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{
                     {0, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  // None of the Quenvale names in this list starts with "/", so it is taken as written in the name
  // form.
  EXPECT_EQ(quenvale_kind_of(list), KeyKind::QuenvaleName);
}

}  // namespace
}  // namespace quenvale::verify
