// Where entries lead: which names stay inside the directory, the keys that
// meet the listing's files, and the records a list's lines make.

#include <algorithm>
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

// Checks how a name read from a checksum list becomes a place relative to a directory, how files
// found there get keys to compare with it, and how parsed entries are gathered into records. The
// place tests pass hand-made entries, with just the format and the escape flag set, through
// place_of and path_below under a NameContext. The folder and record tests start from list text
// run through parse_checksum_list instead. Expectations that differ by platform branch on
// ON_WINDOWS, and no test depends on another having run.
ListEntry entry_of(ListFormat format, bool escaped = false) {
  ListEntry entry;
  entry.format = format;
  entry.escaped = escaped;
  return entry;
}

// With no absolute forms of the directory given, an absolute name such as "/etc/passwd" has
// nothing to match and lands outside. The Quenvale kind set here must not affect Gnu entries,
// whose places are expected to be KeyKind::Path.
const NameContext RELATIVE{KeyKind::QuenvaleRelative, {}};

TEST(EntryResolution, OtherToolsNamesArePathsBelowTheDirectory) {
  constexpr bool W = testing::ON_WINDOWS;
  const struct {
    std::string_view name;
    bool escaped;
    // True also for names that climb nowhere but end at the directory itself, such as "." and
    // "sub/..", since neither names a file below it.
    bool outside;
    bool directly_in;
    std::string_view key;
  } cases[] = {
      {"a.txt", false, false, true, "a.txt"},
      {"./a.txt", false, false, true, "a.txt"},
      {"sub//deep/./c.txt", false, false, false, "sub/deep/c.txt"},
      {"../a.txt", false, true, false, ""},
      {"sub/../../a.txt", false, true, false, ""},
      {"sub/..", false, true, false, ""},
      {"/etc/passwd", false, true, false, ""},
      {".", false, true, false, ""},
      // A backslash separates names only where a name cannot hold one; elsewhere
      // it is the name's, escaped or not, as the GNU tools read it.
      {"sub\\c.txt", false, false, !W, W ? "sub/c.txt" : "sub\\c.txt"},
      {"a\\b.txt", true, false, !W, W ? "a/b.txt" : "a\\b.txt"},
      {"\\etc\\passwd", false, W, !W, "\\etc\\passwd"},
      {"..\\..\\x", false, W, !W, "..\\..\\x"},
      {"system-systemd\\x2dcryptsetup.slice", false, false, !W,
       W ? "system-systemd/x2dcryptsetup.slice" : "system-systemd\\x2dcryptsetup.slice"},
      {"C:x.txt", false, W, !W, "C:x.txt"},
  };
  for (const auto& c : cases) {
    const EntryPlace place = place_of(entry_of(ListFormat::Gnu, c.escaped), c.name, RELATIVE);
    EXPECT_EQ(place.kind, KeyKind::Path) << c.name;
    EXPECT_EQ(place.outside, c.outside) << c.name;
    // path_below must yield nothing for exactly the names place_of puts outside, so the two cannot
    // drift apart.
    EXPECT_EQ(place.outside,
              !path_below("d", entry_of(ListFormat::Gnu, c.escaped), c.name, RELATIVE))
        << c.name;
    // An outside name has no meaningful key: on Windows the "C:x.txt" row still carries the key
    // that holds elsewhere.
    if (c.outside) continue;
    EXPECT_EQ(place.directly_in, c.directly_in) << c.name;
    EXPECT_EQ(place.path_key, c.key) << c.name;
  }
}

TEST(EntryResolution, AbsoluteNamesBelowTheDirectorysFormsAreChecked) {
  const std::string root = testing::ON_WINDOWS ? "C:/" : "/";
  // The directory made absolute, and with a link on its way resolved.
  const NameContext context{KeyKind::QuenvaleRelative, {root + "home/ana/dados", root + "mnt/d"}};
  // Sharing leading text is not enough: "dadosx/a.iso" starts with the letters of "dados" yet is
  // outside, and so is a name that enters the directory and leaves it by "..".
  const struct {
    std::string name;
    bool outside;
    std::string_view key;
  } cases[] = {
      {root + "home/ana/dados/a.iso", false, "a.iso"},
      {root + "home/ana/dados/sub//./b.iso", false, "sub/b.iso"},
      {root + "mnt/d/c.iso", false, "c.iso"},
      {root + "home/ana/dados", true, ""},
      {root + "home/ana/dadosx/a.iso", true, ""},
      {root + "home/ana/dados/../segredo", true, ""},
      {root + "etc/passwd", true, ""},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    // Skips the drive's two characters, then turns "C:/home" into "C:\home". The context keeps its
    // forward slashes, so matching must hold across both separators.
    if (testing::ON_WINDOWS) std::replace(name.begin() + 2, name.end(), '/', '\\');
    const EntryPlace place = place_of(entry_of(ListFormat::Gnu), name, context);
    EXPECT_EQ(place.outside, c.outside) << name;
    if (!c.outside) {
      EXPECT_EQ(place.path_key, c.key) << name;
    }
  }
  // Quenvale's names are never absolute: a leading "/" is its relative form.
  EXPECT_FALSE(place_of(entry_of(ListFormat::Quenvale), "/home/x", context).outside);
}

TEST(EntryResolution, AbsoluteListsLieInTheirDeepestCommonFolder) {
  const std::string root = testing::ON_WINDOWS ? "C:/" : "/";
  const auto common = [](std::string text) {
    return common_folder(parse_checksum_list(text, ListSyntax::Lines));
  };
  const std::string sha = std::string(SHA256_A) + "  ";
  EXPECT_EQ(common(sha + root + "data/a.iso\n" + sha + root + "data/sub/b.iso\n"), root + "data");
  // Whole folder names count, not letters: "data" and "dados" share "da", but the common folder is
  // the root.
  EXPECT_EQ(common(sha + root + "data/a\n" + sha + root + "dados/b\n"), root);
  EXPECT_EQ(common(sha + root + "a\n"), root);
  EXPECT_EQ(common(sha + root + "data/a\n" + sha + "b\n"), std::nullopt);
  // In Quenvale's own format the leading "/" marks a relative name, so this list has no absolute
  // folder.
  EXPECT_EQ(common(std::string(SHA256_A) + " SHA-256 /data/a\n"), std::nullopt);
  if (testing::ON_WINDOWS) {
    // Empty text differs from nullopt: every name is absolute, but two drives share no folder.
    EXPECT_EQ(common(sha + "C:/data/a\n" + sha + "D:/data/b\n"), "");
  }
}

TEST(EntryResolution, NamesOnSeveralRootsAreReachedWhereTheyPoint) {
  // No folder holds them all, so none is the directory: each name leads to
  // its own path, from its own root.
  NameContext context;
  context.names_where_they_point = true;
  const std::string root = testing::ON_WINDOWS ? "D:/" : "/";
  const ListEntry entry = entry_of(ListFormat::Gnu);
  EXPECT_FALSE(place_of(entry, root + "data/a.iso", context).outside);
  // A ".." is refused in this mode too, although this one would not climb above the root.
  EXPECT_TRUE(place_of(entry, root + "data/../a.iso", context).outside);
  // "elsewhere" must leave no trace in the result, and the doubled slash folds into one.
  EXPECT_EQ(path_below(platform::Path("elsewhere"), entry, root + "data//a.iso", context),
            platform::typed_path(root + "data/a.iso").make_preferred().native());
}

TEST(EntryResolution, ListedFilesMeetTheKeysOfTheirForm) {
  const platform::Path directory("base");
  const platform::NativeString below = testing::native_joined("base", "sub/a.jpg");
  const platform::NativeString direct = testing::native_joined("base", "a.jpg");
  // The leading "/" appears only for files in a subfolder; one directly in the directory keeps its
  // bare name.
  EXPECT_EQ(listed_key(KeyKind::QuenvaleRelative, below, directory), "/sub/a.jpg");
  EXPECT_EQ(listed_key(KeyKind::QuenvaleRelative, direct, directory), "a.jpg");
  EXPECT_EQ(listed_key(KeyKind::QuenvaleName, below, directory), "a.jpg");
  EXPECT_EQ(listed_key(KeyKind::Path, below, directory), "sub/a.jpg");
  EXPECT_EQ(shown_below(below, directory), "sub/a.jpg");
}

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
  // Entries 0 and 1 share a name and differ in algorithm, giving {0, 2}. Entry 2 repeats SHA-256,
  // so it opens a new record despite the same name. Entry 5 names c.txt like entry 4 but stands
  // alone because its format differs.
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{
                     {0, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(quenvale_kind_of(list), KeyKind::QuenvaleName);
}

}  // namespace
}  // namespace quenvale::verify
