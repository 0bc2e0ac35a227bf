/*
 * Fixes the names given to output files and the tests that recognise them again. One half builds
 * paths from a fixed time and feeds their file names back to the recogniser, so the two cannot
 * drift apart unnoticed. The other half runs a table of exact names and near misses through both
 * recognisers.
 */
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "results/output_names.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;

std::string final_name(const fs::path& path) { return path.filename().string(); }

TEST(OutputNames, EachNameIsStampedWithTheLocalTimeInItsDirectory) {
  // A fixed time of 09:05:07 on 3 March 2025, whose single digits show that each part is padded
  // with zeros: 20250303_090507.
  const std::tm when = testing::march_third_2025();
  const OutputPaths run = output_paths(fs::path("saida") / "run", when);
  EXPECT_EQ(run.text_path, fs::path("saida/run/checksum_20250303_090507.txt"));
  EXPECT_EQ(run.csv_path, fs::path("saida/run/checksum_20250303_090507.csv"));
  EXPECT_EQ(report_path(fs::path("listas"), when),
            fs::path("listas/verificacao_20250303_090507.txt"));
  // An empty directory gives a bare file name, with no separator in front.
  EXPECT_EQ(report_path(fs::path(), when), fs::path("verificacao_20250303_090507.txt"));
  EXPECT_EQ(probe_path(fs::path("saida")), fs::path("saida/.write_test_quenvale.tmp"));
  EXPECT_EQ(probe_path(fs::path()), fs::path(".write_test_quenvale.tmp"));

  const fs::path report = report_path(fs::path("listas"), when);
  // Number 1 leaves the path as it is. From 2 on the number goes before the extension, or at the
  // end where there is none, and the directory is kept.
  EXPECT_EQ(numbered_path(report, 1), report);
  EXPECT_EQ(numbered_path(report, 2), fs::path("listas/verificacao_20250303_090507_2.txt"));
  EXPECT_EQ(numbered_path(fs::path("r.txt"), 13), fs::path("r_13.txt"));
  EXPECT_EQ(numbered_path(fs::path("relatorio"), 3), fs::path("relatorio_3"));

  // Whatever the programs name their own files, the one test knows.
  for (const fs::path& made : {run.text_path, run.csv_path, report, numbered_path(report, 2),
                               numbered_path(report, 1000), probe_path(fs::path("saida"))}) {
    // If a name format changes without the recogniser, this fails and prints the path.
    EXPECT_TRUE(is_own_output_name(final_name(made))) << made;
  }
}

TEST(OutputNames, OnlyTheProgramsOwnNamesAreTheirs) {
  // The two flags differ for reports and the probe file, which are the program's own but hold no
  // checksums. Only report names may carry a number, and it must be plain digits without a leading
  // zero: _2 and _10 pass, while _0, _02 and _2a do not.
  const struct {
    std::string_view name;
    bool own;
    bool checksum_file;
  } cases[] = {
      {"checksum_20261221_000818.txt", true, true},
      {"checksum_20261221_000818.csv", true, true},
      {"verificacao_20261221_000818.txt", true, false},
      {"verificacao_20261221_000818_2.txt", true, false},
      {"verificacao_20261221_000818_10.txt", true, false},
      {".write_test_quenvale.tmp", true, false},
      // Near misses: someone else's files, kept in every check.
      {"checksum_20261221_000818.json", false, false},
      {"checksum_2026122_000818.txt", false, false},
      {"checksum_20261221-000818.txt", false, false},
      {"checksum_20261221_00081x.csv", false, false},
      {"checksum_20261221_000818_2.txt", false, false},
      {"Checksum_20261221_000818.txt", false, false},
      {"checksum_.txt", false, false},
      {"verificacao_20261221_000818.csv", false, false},
      {"verificacao_20261221_000818_.txt", false, false},
      {"verificacao_20261221_000818_0.txt", false, false},
      {"verificacao_20261221_000818_02.txt", false, false},
      {"verificacao_20261221_000818_2a.txt", false, false},
      {"verificacao_20261221_000818x.txt", false, false},
      {"verificacao_.txt", false, false},
      {".write_test_quenvale.tmp.txt", false, false},
      {"write_test_quenvale.tmp", false, false},
      {"SHA256SUMS", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Both recognisers run on every name, so a near miss must be refused by each of them.
    EXPECT_EQ(is_own_output_name(c.name), c.own) << c.name;
    EXPECT_EQ(is_checksum_file_name(c.name), c.checksum_file) << c.name;
  }
}

}  // namespace
}  // namespace quenvale
