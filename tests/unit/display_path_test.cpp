/*
 * Checks how a file's path becomes the text shown to the user, given the input mode, the relative
 * setting and the base directory. Tables of paths cover base_directory, which finds the base from
 * what was typed, and display_path, which strips that base or keeps the last name alone. The last
 * test joins display_path with a real directory walk, so the paths it gets are spelt as the walk
 * spells them. Expectations that hang on the backslash or a drive prefix differ on Windows.
 */
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using platform::path_text;
using platform::PathList;
using testing::ON_WINDOWS;

namespace fs = std::filesystem;
using platform::Path;

// The typed spelling is kept: "../x/./a.txt" gives "../x/.", not "../x", and quotes stay part of
// the name. Path equality compares components without normalising them, so a tidied result would
// fail. A bare file name gives an empty directory, which is not an error.
TEST(BaseDirectory, IsTheParentInFileModeAndThePathOtherwise) {
  struct Case {
    InputMode mode;
    fs::path input;
    fs::path directory;
  } cases[] = {
      {InputMode::File, "dir/a.txt", "dir"},     {InputMode::File, "a.txt", ""},
      {InputMode::File, "/a.txt", "/"},          {InputMode::File, "../x/./a.txt", "../x/."},
      {InputMode::File, "\"q\"/a.txt", "\"q\""}, {InputMode::Directory, "some/dir/", "some/dir/"},
      {InputMode::Directory, ".", "."},          {InputMode::Recursive, "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_directory(c.mode, c.input), c.directory) << c.input;
  }
  // With no file name there is no parent to speak of, so the result is an error. It holds this one
  // message, with no cause beneath it.
  for (const fs::path input : {"/", "//", ""}) {
    const auto directory = base_directory(InputMode::File, input);
    ASSERT_FALSE(directory.has_value()) << input;
    EXPECT_EQ(directory.error().messages(),
              std::vector<std::string_view>{"Não foi possível obter o diretório do arquivo."});
  }
}

// What is left below the base decides the form: a single component is shown bare, and two or more
// are each led by "/". So "fotos/capa.jpg" under "fotos" gives "capa.jpg", while
// "fotos/2024/jan/a.jpg" gives "/2024/jan/a.jpg". The base must match whole components, which is
// why "fot" is not stripped from "fotos/a.jpg".
TEST(DisplayPath, RelativeFormStripsTheBaseAsTyped) {
  struct Case {
    std::string base, full, shown;
  } cases[] = {
      {"fotos", "fotos/capa.jpg", "capa.jpg"},
      {"fotos", "fotos/2024/jan/a.jpg", "/2024/jan/a.jpg"},
      {"fotos/", "fotos/capa.jpg", "capa.jpg"},
      {"fotos/", "fotos/2024/jan/a.jpg", "/2024/jan/a.jpg"},
      {"fotos//", "fotos//2024/jan/a.jpg", "/2024/jan/a.jpg"},
      {"/x//Fotos", "/x//Fotos/capa.jpg", "capa.jpg"},
      {"/x/Fotos", "/x/Fotos/2024/jan/a.jpg", "/2024/jan/a.jpg"},
      {".", "./capa.jpg", "capa.jpg"},
      {"./fotos", "./fotos/2024/a.jpg", "/2024/a.jpg"},
      {"/", "/a/b.jpg", "/a/b.jpg"},
      // A backslash separates names on Windows only; elsewhere it is part of
      // a name, so "x\y" is one file and "x/y" another.
      {"/x/Fotos/", "/x/Fotos/2024\\jan\\a.jpg",
       ON_WINDOWS ? "/2024/jan/a.jpg" : "2024\\jan\\a.jpg"},
      {"/x/Fotos", "/x/Fotos/a\\b.jpg", ON_WINDOWS ? "/a/b.jpg" : "a\\b.jpg"},
      {"R", "R/x\\y", ON_WINDOWS ? "/x/y" : "x\\y"},
      {"R", "R/x/y", "/x/y"},
      {"R", "R/sub/a\\b.jpg", ON_WINDOWS ? "/sub/a/b.jpg" : "/sub/a\\b.jpg"},
      {"R", "R/\\lead", ON_WINDOWS ? "lead" : "\\lead"},
      // Below the base, components count, not separators.
      {"fotos", "fotos//2024//jan/a.jpg", "/2024/jan/a.jpg"},
      {"fotos", "fotos/2024/", "2024"},
      // Not below the base: the whole path, still led by "/".
      {"fot", "fotos/a.jpg", "/fotos/a.jpg"},
      {"/x/Fotos", "x/Fotos/a.jpg", "/x/Fotos/a.jpg"},
      {"x/Fotos", "/x/Fotos/a.jpg", "/x/Fotos/a.jpg"},
      {"outro", "capa.jpg", "capa.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        display_path(testing::native(c.full), InputMode::Recursive, true, testing::native(c.base)),
        c.shown)
        << c.base << " | " << c.full;
  }
}

TEST(DisplayPath, RelativeFormShowsIllFormedNamesAsReplacementCharacters) {
  QUENVALE_SKIP_ON_WINDOWS("UTF-16 names cannot be made from ill-formed UTF-8 bytes");
  // Bytes FF and FE occur nowhere in valid UTF-8, so each becomes one U+FFFD. This call takes the
  // relative form and the next the name form, as both must give valid text.
  EXPECT_EQ(display_path(testing::native("/x/Fotos/sub\xFF/b\xFE.jpg"), InputMode::Recursive, true,
                         Path("/x/Fotos")),
            "/sub\uFFFD/b\uFFFD.jpg");
  EXPECT_EQ(display_path(testing::native("fotos/b\xFF.jpg"), InputMode::Directory, false,
                         Path("/x/Fotos")),
            "b\uFFFD.jpg");
}

// The relative setting counts in recursive mode only: the File and Directory cases give the bare
// name with it on or off. The base is the same for every case, even where the file is not below
// it.
TEST(DisplayPath, NameFormIsTheStoredName) {
  struct Case {
    InputMode mode;
    bool show_relative;
    std::string full, shown;
  } cases[] = {
      {InputMode::Recursive, false, "/x/Fotos/2024/jan/a.jpg", "a.jpg"},
      {InputMode::Recursive, false, "/x/Fotos/capa.jpg", "capa.jpg"},
      {InputMode::Directory, false, "/x/Fotos/capa.jpg", "capa.jpg"},
      {InputMode::Directory, true, "/x/Fotos/capa.jpg", "capa.jpg"},
      {InputMode::File, false, "docs/nota.pdf", "nota.pdf"},
      {InputMode::File, true, "docs/nota.pdf", "nota.pdf"},
      // A backslash separates names on Windows only.
      {InputMode::Directory, false, "fotos/a\\b.jpg", testing::ON_WINDOWS ? "b.jpg" : "a\\b.jpg"},
      {InputMode::File, false, "C:nota.pdf", testing::ON_WINDOWS ? "nota.pdf" : "C:nota.pdf"},
      {InputMode::File, false, "nota.pdf", "nota.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_path(testing::native(c.full), c.mode, c.show_relative, Path("/x/Fotos")),
              c.shown)
        << c.full;
  }
}

TEST(DisplayPath, ShowsAWalkedTreeTheSameWhateverTheBaseSpelling) {
  testing::ScopedTempDir dir;
  fs::create_directories(dir / "Fotos" / "2024" / "jan");
  testing::write_file(dir / "Fotos" / "capa.jpg", "");
  testing::write_file(dir / "Fotos" / "2024" / "jan" / "a.jpg", "");
  using testing::native;
  // The spellings are joined as raw text on purpose. The path operator / would drop the left side
  // before a rooted "/Fotos", and it would not produce the doubled separators this test needs.
  const platform::NativeString base = dir.path().native() + native("/Fotos");
  const platform::NativeString doubled = dir.path().native() + native("//Fotos");
  for (const platform::NativeString& typed :
       {base, base + native("/"), base + native("//"), doubled}) {
    SCOPED_TRACE(path_text(typed));
    PathList files;
    ASSERT_TRUE(walk_directory(typed, files));
    std::vector<std::string> relative, names;
    for (std::size_t i = 0; i < files.size(); ++i) {
      relative.push_back(display_path(files.path(i), InputMode::Recursive, true, Path(typed)));
      names.push_back(display_path(files.path(i), InputMode::Recursive, false, Path(typed)));
    }
    // Compared unsorted, so the walk's order counts as well: the file directly in the base comes
    // before the one in "2024", though "2024" sorts before "capa.jpg" by bytes.
    EXPECT_EQ(relative, (std::vector<std::string>{"capa.jpg", "/2024/jan/a.jpg"}));
    EXPECT_EQ(names, (std::vector<std::string>{"capa.jpg", "a.jpg"}));
  }
}

}  // namespace
}  // namespace quenvale
