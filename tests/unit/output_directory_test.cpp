/*
 * Checks a probe that tells whether a directory can be written to, and the dialogue that uses such
 * an answer to settle where checksum files go. The probe tests set up a directory, call the probe,
 * then look at what is left on disk, since a probe must leave nothing of its own and nothing of
 * others changed. The dialogue tests feed typed lines through a string stream and compare the
 * whole text written, so wording, order and the number of prompts are all fixed. The dialogue has
 * two phases: while the default is unusable it insists until it gets a writable directory, then it
 * offers that directory, or the original default, with one chance to name another.
 */
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "console/output_directory.hpp"
#include "results/output_names.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using platform::path_text;

namespace fs = std::filesystem;
using Messages = std::vector<std::string_view>;

// Expected once for each answer read while the dialogue insists. The offer carries the same words
// at its own end, so expectations never add this after offering().
constexpr std::string_view PROMPT = "Diretório de saída: ";

// Expected once, ahead of the first prompt, however many answers are then refused. The path goes
// through path_text, so a name that is not valid text can still be compared.
std::string insisting(const fs::path& unwritable) {
  return fmt::format(
      "\nNão tenho permissão de escrita no diretório padrão:\n - {}\n"
      "Digite um diretório para salvar os arquivos de checksum.\n",
      path_text(unwritable));
}

// The text ends in the prompt with no newline, so a message about the answer follows it directly
// in the expected output. The argument is the directory on offer, which after an insisting phase
// is the one just chosen and not the original default.
std::string offering(const fs::path& default_directory) {
  return fmt::format(
      "\nIndique o local para salvar o arquivo com o cálculo do hash\n"
      "(Enter = padrão: {})\nDiretório de saída: ",
      path_text(default_directory));
}

// Lists one level only and in no fixed order, so callers compare against nothing or a single name.
// Dot files are listed too, which is what lets a forgotten probe file show up.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Replaces the whole mode, keeping read and search for the owner so the directory can still be
// listed and entered. Root is not bound by these bits, so tests that use this skip under root.
void make_read_only(const fs::path& directory) {
  fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(ProbeWriteAccess, WritesAndRemovesTheProbeFile) {
  testing::ScopedTempDir temp;
  EXPECT_TRUE(probe_write_access(temp.path()));
  // Success alone would not show that the probe cleaned up after itself; the empty listing does.
  EXPECT_TRUE(names_in(temp.path()).empty());

  // A leftover probe file of a run whose deletion failed is replaced and removed.
  testing::write_file(temp / PROBE_FILE_NAME, "leftover");
  EXPECT_TRUE(probe_write_access(temp.path()));
  EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(ProbeWriteAccess, FailsWhereNoFileCanBeCreated) {
  testing::ScopedTempDir temp;
  testing::write_file(temp / "file", "x");
  // A directory already holds the probe's name, so no file can be created there. It is empty, so a
  // careless cleanup could delete it; the last check of this test would catch that.
  fs::create_directories(temp / "holder" / PROBE_FILE_NAME);
  EXPECT_FALSE(probe_write_access(temp / "missing"));
  EXPECT_FALSE(probe_write_access(temp / "file"));
  EXPECT_FALSE(probe_write_access(temp / "holder"));
  EXPECT_TRUE(fs::is_directory(temp / "holder" / PROBE_FILE_NAME));
}

TEST(ProbeWriteAccess, LeavesALinkAtTheProbeNameAndItsTargetAlone) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  testing::ScopedTempDir temp;
  fs::create_directory(temp / "shared");
  testing::write_file(temp / "target", "keep");
  // The target lies outside the probed directory. Opening the name for writing would follow the
  // link and change "keep", and deleting it would lose the link, so both are checked after the
  // refusal.
  ASSERT_TRUE(testing::make_link(temp / "target", temp / "shared" / PROBE_FILE_NAME));
  EXPECT_FALSE(probe_write_access(temp / "shared"));
  EXPECT_EQ(testing::read_file(temp / "target"), "keep");
  EXPECT_EQ(fs::read_symlink(temp / "shared" / PROBE_FILE_NAME), temp / "target");

  // A dangling link must not make the probe create the file it points to.
  fs::remove(temp / "shared" / PROBE_FILE_NAME);
  ASSERT_TRUE(testing::make_link(temp / "planted", temp / "shared" / PROBE_FILE_NAME));
  EXPECT_FALSE(probe_write_access(temp / "shared"));
  EXPECT_FALSE(fs::exists(temp / "planted"));
  // is_symlink looks at the link itself; exists would follow it and be false here even with the
  // link in place.
  EXPECT_TRUE(fs::is_symlink(temp / "shared" / PROBE_FILE_NAME));
}

TEST(ProbeWriteAccess, LeavesAHardLinkAtTheProbeNameAndItsFileAlone) {
  testing::ScopedTempDir temp;
  fs::create_directory(temp / "shared");
  testing::write_file(temp / "target", "keep");
  // A hard link is a regular file by type, yet unlike the plain leftover above it must be refused.
  // The first read below shows that the shared content was not overwritten, the second that the
  // name was not removed.
  fs::create_hard_link(temp / "target", temp / "shared" / PROBE_FILE_NAME);
  EXPECT_FALSE(probe_write_access(temp / "shared"));
  EXPECT_EQ(testing::read_file(temp / "target"), "keep");
  EXPECT_EQ(testing::read_file(temp / "shared" / PROBE_FILE_NAME), "keep");
}

TEST(ProbeWriteAccessAsUser, FailsInAReadOnlyDirectory) {
  QUENVALE_SKIP_AS_ROOT();
  testing::ScopedTempDir temp;
  make_read_only(temp.path());
  EXPECT_FALSE(probe_write_access(temp.path()));
}

TEST(ChooseOutputDirectory, BareFileNameWritesToTheWorkingDirectory) {
  testing::ScopedTempDir temp;
  testing::write_file(temp / "a.txt", "x");
  const testing::ScopedWorkingDirectory working_directory(temp.path());
  std::istringstream in("\n");
  std::ostringstream out;
  // An empty default stands for the working directory and comes back still empty, not resolved to
  // a full path, so the offer shows nothing after "padrão:".
  EXPECT_EQ(choose_output_directory(in, out, fs::path()), fs::path());
  EXPECT_EQ(out.str(),
            "\nIndique o local para salvar o arquivo com o cálculo do hash\n"
            "(Enter = padrão: )\nDiretório de saída: ");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"a.txt"});
}

class ChooseOutputDirectoryTest : public ::testing::Test {
 protected:
  ChooseOutputDirectoryTest() {
    fs::create_directory(default_);
    fs::create_directory(other_);
    testing::write_file(file_, "x");
  }

  // Must stay the first member: the paths below are built from it in declaration order, and the
  // constructor body then creates what they name.
  testing::ScopedTempDir temp_;
  const fs::path default_ = temp_ / "default";
  const fs::path other_ = temp_ / "other";
  const fs::path file_ = temp_ / "file";
};

TEST_F(ChooseOutputDirectoryTest, OffersOneChanceWithAFallBackForEveryUnusableAnswer) {
  const std::string shown = path_text(default_);
  struct Case {
    std::string input;
    fs::path chosen;
    std::string message;
  } cases[] = {
      {"\n" + other_.string() + "\n", default_, ""},  // asked once: the next line stays unread
      {"", default_, ""},
      {"\t" + other_.string() + " \r\n", other_, ""},
      {file_.string() + "\n", default_,
       "Local informado não é um diretório válido. Usando padrão: " + shown + "\n"},
      {(temp_ / "missing").string() + "\n", default_,
       "Local informado não é um diretório válido. Usando padrão: " + shown + "\n"},
      // Windows drops the quotes its file manager puts around a copied path.
      {"\"" + other_.string() + "\"\n", testing::ON_WINDOWS ? other_ : default_,
       testing::ON_WINDOWS
           ? ""
           : "Local informado não é um diretório válido. Usando padrão: " + shown + "\n"},
      {other_.string() + "\xFF\n", default_, "Entrada inválida. Usando padrão: " + shown + "\n"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    // Bad input here falls back to the default, even invalid UTF-8, which is an error while the
    // dialogue insists.
    EXPECT_EQ(choose_output_directory(in, out, default_), c.chosen) << c.input;
    EXPECT_EQ(out.str(), offering(default_) + c.message) << c.input;
  }
  EXPECT_TRUE(names_in(default_).empty());
  EXPECT_TRUE(names_in(other_).empty());
  EXPECT_FALSE(fs::exists(temp_ / "missing"));
}

TEST_F(ChooseOutputDirectoryTest, InsistsOnAWritableDirectoryWhileTheDefaultIsUnusable) {
  const fs::path unusable = temp_ / "gone";
  // Two blank answers, a file and a missing path are refused, then the fifth answer is taken,
  // which makes five prompts. The last empty line answers the offer, whose default is by then
  // other_.
  std::istringstream in("\n \t\n" + file_.string() + "\n" + (temp_ / "missing").string() + "\n" +
                        other_.string() + "\r\n\n");
  std::ostringstream out;
  EXPECT_EQ(choose_output_directory(in, out, unusable), other_);
  EXPECT_EQ(out.str(),
            insisting(unusable) + std::string(PROMPT) + "Caminho vazio. Tente novamente.\n" +
                std::string(PROMPT) + "Caminho vazio. Tente novamente.\n" + std::string(PROMPT) +
                "Isso não é um diretório válido.\n" + std::string(PROMPT) +
                "Isso não é um diretório válido.\n" + std::string(PROMPT) + offering(other_));
  EXPECT_TRUE(names_in(other_).empty());
}

TEST_F(ChooseOutputDirectoryTest, FailedReadWhileInsistingEndsTheDialogue) {
  // Never created, so it is unusable as a default, and its name holds a unit that is not valid
  // text.
  const fs::path unusable = temp_.path() / (testing::native("sem") + testing::ill_formed_unit());
  struct Case {
    std::string input;
    Messages error;
    std::string output;
  } cases[] = {
      {"",
       {"Falha ao ler entrada do usuário.", "entrada padrão encerrada"},
       insisting(unusable) + std::string(PROMPT)},
      {"\n",
       {"Falha ao ler entrada do usuário.", "entrada padrão encerrada"},
       insisting(unusable) + std::string(PROMPT) + "Caminho vazio. Tente novamente.\n" +
           std::string(PROMPT)},
      {other_.string() + "\xFF\n",
       {"Falha ao ler entrada do usuário.", "stream did not contain valid UTF-8"},
       insisting(unusable) + std::string(PROMPT)},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    const auto chosen = choose_output_directory(in, out, unusable);
    // Stops the test here if a path came back, since error() below needs a failed result.
    ASSERT_FALSE(chosen.has_value()) << c.input;
    EXPECT_EQ(chosen.error().messages(), c.error) << c.input;
    EXPECT_EQ(out.str(), c.output) << c.input;
    // The comparison above builds its text with path_text as well, so this checks the replacement
    // character on its own.
    EXPECT_NE(out.str().find("sem\uFFFD\n"), std::string::npos);  // shown as text
  }
}

TEST_F(ChooseOutputDirectoryTest, ReadOnlyDefaultAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  const fs::path read_only = temp_ / "read-only";
  fs::create_directory(read_only);
  make_read_only(read_only);
  make_read_only(default_);

  // The first answer is refused as read-only, the second accepted, and the empty line takes the
  // offer of other_.
  std::istringstream in(read_only.string() + "\n" + other_.string() + "\n\n");
  std::ostringstream out;
  EXPECT_EQ(choose_output_directory(in, out, default_), other_);
  EXPECT_EQ(out.str(), insisting(default_) + std::string(PROMPT) +
                           "Ainda sem permissão de escrita nesse diretório. Tente outro.\n" +
                           std::string(PROMPT) + offering(other_));

  // The one chance of phase 2 refuses a read-only answer too.
  std::istringstream again(read_only.string() + "\n");
  std::ostringstream out_again;
  // other_ is writable, so the dialogue goes straight to the offer.
  EXPECT_EQ(choose_output_directory(again, out_again, other_), other_);
  EXPECT_EQ(out_again.str(), offering(other_) +
                                 "Sem permissão de escrita no local informado. Usando padrão: " +
                                 path_text(other_) + "\n");
  EXPECT_TRUE(names_in(other_).empty());
}

}  // namespace
}  // namespace quenvale
