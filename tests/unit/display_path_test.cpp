#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/display_path.hpp"
#include "input/enumeration.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::Path;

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
      {"/x/Fotos/", "/x/Fotos/2024\\jan\\a.jpg", "/2024/jan/a.jpg"},
      {".", "./capa.jpg", "capa.jpg"},
      {"./fotos", "./fotos/2024/a.jpg", "/2024/a.jpg"},
      {"/", "/a/b.jpg", "/a/b.jpg"},
      {"/x/Fotos", "/x/Fotos/a\\b.jpg", "/a/b.jpg"},  // every backslash becomes "/"
      {"/x/Fotos", "/x/Fotos/sub\xFF/b\xFE.jpg", "/sub\uFFFD/b\uFFFD.jpg"},
      // Not below the base: the whole path, still led by "/".
      {"fot", "fotos/a.jpg", "/fotos/a.jpg"},
      {"/x/Fotos", "x/Fotos/a.jpg", "/x/Fotos/a.jpg"},
      {"x/Fotos", "/x/Fotos/a.jpg", "/x/Fotos/a.jpg"},
      {"outro", "capa.jpg", "capa.jpg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_path(c.full, InputMode::Recursive, true, c.base), c.shown)
        << c.base << " | " << c.full;
  }
}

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
      {InputMode::Directory, false, "fotos/a\\b.jpg", "a\\b.jpg"},
      {InputMode::Directory, false, "fotos/b\xFF.jpg", "b\uFFFD.jpg"},
      {InputMode::File, false, "nota.pdf", "nota.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_path(c.full, c.mode, c.show_relative, "/x/Fotos"), c.shown) << c.full;
  }
}

TEST(DisplayPath, ShowsAWalkedTreeTheSameWhateverTheBaseSpelling) {
  testing::ScopedTempDir dir;
  fs::create_directories(dir / "Fotos" / "2024" / "jan");
  testing::write_file(dir / "Fotos" / "capa.jpg", "");
  testing::write_file(dir / "Fotos" / "2024" / "jan" / "a.jpg", "");
  const std::string base = dir.path().native() + "/Fotos";
  const std::string doubled = dir.path().native() + "//Fotos";
  for (const std::string& typed : {base, base + "/", base + "//", doubled}) {
    SCOPED_TRACE(typed);
    PathList files;
    ASSERT_TRUE(walk_directory(typed, files));
    std::vector<std::string> relative, names;
    for (std::size_t i = 0; i < files.size(); ++i) {
      relative.push_back(display_path(files.path(i), InputMode::Recursive, true, typed));
      names.push_back(display_path(files.path(i), InputMode::Recursive, false, typed));
    }
    EXPECT_EQ(relative, (std::vector<std::string>{"capa.jpg", "/2024/jan/a.jpg"}));
    EXPECT_EQ(names, (std::vector<std::string>{"capa.jpg", "a.jpg"}));
  }
}

}  // namespace
}  // namespace quenvale
