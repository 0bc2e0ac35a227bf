// The check's own files are told by identity: the list however its path is
// spelled, its other form beside it, and the programs' outputs in its folder,
// never a file elsewhere that only shares a name.

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "verify/own_files.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;

TEST(OwnFiles, AreTheListItsTwinAndTheOutputsBesideItHoweverSpelled) {
  testing::ScopedTempDir dir;
  fs::create_directories(dir / "listas");
  fs::create_directories(dir / "outra");
  for (const char* name :
       {"listas/checksum_20250303_090507.txt", "listas/checksum_20250303_090507.csv",
        "listas/verificacao_20250303_090507_2.txt", "listas/outro.txt",
        "outra/checksum_20250303_090507.txt", "outra/verificacao_20250303_090507.txt"}) {
    testing::write_file(dir / name, "x");
  }
  const OwnFiles own(dir / "listas" / "checksum_20250303_090507.txt");
  const auto holds = [&](const fs::path& path) { return own.holds(path.native()); };
  EXPECT_TRUE(holds(dir / "listas" / "checksum_20250303_090507.txt"));
  EXPECT_TRUE(holds(dir / "listas" / "." / "checksum_20250303_090507.txt"));
  EXPECT_TRUE(holds(dir / "outra" / ".." / "listas" / "checksum_20250303_090507.csv"));
  EXPECT_TRUE(holds(dir / "listas" / "verificacao_20250303_090507_2.txt"));
  EXPECT_FALSE(holds(dir / "listas" / "outro.txt"));
  // The same names in another folder are files like any other.
  EXPECT_FALSE(holds(dir / "outra" / "checksum_20250303_090507.txt"));
  EXPECT_FALSE(holds(dir / "outra" / "verificacao_20250303_090507.txt"));
  if (testing::links_supported()) {
    ASSERT_TRUE(testing::make_link(dir / "listas", dir / "atalho", true));
    EXPECT_TRUE(holds(dir / "atalho" / "checksum_20250303_090507.txt"));
  }
}

}  // namespace
}  // namespace quenvale::verify
