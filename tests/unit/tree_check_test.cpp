// What a check finds in a tree: bare names held against the directory and the
// tree below it, moves, the parts of a tree that cannot be listed, the
// program's own files, names that reach a file under another spelling, and
// names read as the tool that wrote them reads them. Whole checks, driven from
// string streams; the digests are published values.

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "test_support.hpp"
#include "verify/check_run.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::write_file;
using namespace testing::digests;

std::string line(std::string_view hash, std::string_view name) {
  return std::string(hash) + " SHA-256 " + std::string(name) + "\n";
}

std::string gnu(std::string_view hash, std::string_view name) {
  return std::string(hash) + "  " + std::string(name) + "\n";
}

std::string summary(int ok, int different, int missing, int unreadable, int moved, int fresh) {
  return "Resumo: " + std::to_string(ok) + " OK, " + std::to_string(different) + " DIFERENTE, " +
         std::to_string(missing) + " AUSENTE, " + std::to_string(unreadable) +
         " ILEGÍVEL, 0 FORA, " + std::to_string(moved) + " MOVIDO, " + std::to_string(fresh) +
         " NOVO, 0 LINHA\n";
}

struct Checked {
  int status;
  std::string report;  // the lines after the header, through the summary
  std::string out;
};

class TreeCheckTest : public ::testing::Test {
 protected:
  fs::path tree() const { return dir_ / "tree"; }

  // Makes tree/ afresh from (relative path, content) pairs.
  void make_tree(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::remove_all(tree());
    fs::create_directories(tree());
    for (const auto& [path, content] : files) {
      const fs::path file(testing::native_joined(tree(), path));
      fs::create_directories(file.parent_path());
      write_file(file, content);
    }
  }

  Checked check(std::vector<std::string> arguments) {
    std::vector<platform::NativeString> native;
    for (const std::string& argument : arguments) native.push_back(testing::native(argument));
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_check(
        native, in, out, err, {DrawTarget::hidden(), [] { return testing::march_third_2025(); }});
    const std::string text = out.str();
    const std::size_t start = text.find("\n\n");
    const std::size_t end = text.find("Resumo: ");
    const std::size_t line_end = text.find('\n', end);
    Checked checked{status, "", text + err.str()};
    if (start != std::string::npos && end != std::string::npos) {
      checked.report = text.substr(start + 2, line_end + 1 - start - 2);
    }
    for (const fs::path& directory : {dir_.path(), tree()}) {
      for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("verificacao_")) fs::remove(entry);
      }
    }
    return checked;
  }

  // `list` written as `name` beside the tree, checked against it.
  Checked check_list(const std::string& name, const std::string& list,
                     std::vector<std::string> options = {}) {
    write_file(dir_ / name, list);
    options.push_back(platform::path_text(dir_ / name));
    options.push_back(platform::path_text(tree()));
    return check(options);
  }

  ScopedTempDir dir_;
};

constexpr std::string_view SHARED_A =
    "AVISO a.txt: 2 arquivos da árvore têm este nome, e a lista não os distingue; foram "
    "comparados pelo conteúdo\n";

TEST_F(TreeCheckTest, BareNamesAreTheDirectorysFilesFirstThenTheTreesBelow) {
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> tree;
    std::string list;
    std::string report;
    int status;
  } cases[] = {
      // A name listed twice is a tree's: both copies count, each once.
      {"unchanged copies",
       {{"a.txt", "a"}, {"sub/a.txt", "a"}},
       line(SHA256_A, "a.txt") + line(SHA256_A, "a.txt"),
       std::string(SHARED_A) + summary(2, 0, 0, 0, 0, 0),
       CHECK_PASSED},
      {"a copy changed",
       {{"a.txt", "a"}, {"sub/a.txt", "b"}},
       line(SHA256_A, "a.txt") + line(SHA256_A, "a.txt"),
       std::string(SHARED_A) + "DIFERENTE a.txt (SHA-256) em /sub/a.txt\n" +
           summary(1, 1, 0, 0, 0, 0),
       CHECK_FAILED},
      {"a copy deleted",
       {{"a.txt", "a"}, {"sub/x.txt", "x"}},
       line(SHA256_A, "a.txt") + line(SHA256_A, "a.txt"),
       "AUSENTE a.txt\nNOVO sub/x.txt\n" + summary(1, 0, 1, 0, 0, 1),
       CHECK_FAILED},
      // A name listed once whose file lies below, with another of that name
      // in the directory: the one below is the listed one.
      {"the listed file below, another in the directory",
       {{"a.txt", "a"}, {"sub/a.txt", "b"}},
       line(SHA256_B, "a.txt"),
       std::string(SHARED_A) + "NOVO a.txt\n" + summary(1, 0, 0, 0, 0, 1),
       CHECK_PASSED},
      // A list of a directory's files keeps to that directory.
      {"a directory's names",
       {{"a.txt", "a"}, {"b.txt", "b"}, {"sub/c.txt", "c"}},
       line(SHA256_A, "a.txt") + line(SHA256_B, "b.txt"),
       summary(2, 0, 0, 0, 0, 0),
       CHECK_PASSED},
      {"a directory's file changed",
       {{"a.txt", "x"}, {"b.txt", "b"}, {"sub/c.txt", "c"}},
       line(SHA256_A, "a.txt") + line(SHA256_B, "b.txt"),
       "DIFERENTE a.txt (SHA-256)\n" + summary(1, 1, 0, 0, 0, 0),
       CHECK_FAILED},
      {"a directory's file deleted",
       {{"b.txt", "b"}, {"sub/c.txt", "c"}},
       line(SHA256_A, "a.txt") + line(SHA256_B, "b.txt"),
       "AUSENTE a.txt\n" + summary(1, 0, 1, 0, 0, 0),
       CHECK_FAILED},
      // Found below: the list was a tree's, whose new files count too.
      {"a name found below",
       {{"b.txt", "b"}, {"sub/a.txt", "a"}, {"sub/c.txt", "c"}},
       line(SHA256_A, "a.txt") + line(SHA256_B, "b.txt"),
       "NOVO sub/c.txt\n" + summary(2, 0, 0, 0, 0, 1),
       CHECK_PASSED},
      {"a name found below, changed",
       {{"b.txt", "b"}, {"sub/a.txt", "x"}},
       line(SHA256_A, "a.txt") + line(SHA256_B, "b.txt"),
       "DIFERENTE a.txt (SHA-256) em /sub/a.txt\n" + summary(1, 1, 0, 0, 0, 0),
       CHECK_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_tree(c.tree);
    const Checked checked = check_list("nomes.txt", c.list);
    EXPECT_EQ(checked.report, c.report) << checked.out;
    EXPECT_EQ(checked.status, c.status);
  }
}

TEST_F(TreeCheckTest, MovesNeverToEmptyFilesEachFileOnceTheRecordsOwnNameFirst) {
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> tree;
    std::string list;
    std::string report;
  } cases[] = {
      {"an empty file identifies nothing",
       {{"a.txt", "a"}, {"vazio2", ""}},
       line(SHA256_A, "a.txt") +
           line("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "vazio"),
       "AUSENTE vazio\nNOVO vazio2\n" + summary(1, 0, 1, 0, 0, 1)},
      {"two of one content both renamed",
       {{"x.txt", "a"}, {"y.txt", "a"}},
       line(SHA256_A, "a.txt") + line(SHA256_A, "b.txt"),
       "MOVIDO a.txt → x.txt\nMOVIDO b.txt → y.txt\n" + summary(0, 0, 0, 0, 2, 0)},
      {"the record's own name wins",
       {{"copia.txt", "a"}, {"sub/a.txt", "a"}, {"b.txt", "b"}},
       line(SHA256_B, "b.txt") + line(SHA256_A, "/old/a.txt"),
       "MOVIDO /old/a.txt → /sub/a.txt\nNOVO copia.txt\n" + summary(1, 0, 0, 0, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_tree(c.tree);
    const Checked checked = check_list("lista.txt", c.list);
    EXPECT_EQ(checked.report, c.report) << checked.out;
    EXPECT_EQ(checked.status, CHECK_FAILED);
  }
  // Both names of a move in the list's own form.
  make_tree({{"sub/b.txt", "a"}});
  EXPECT_EQ(check_list("SHA256SUMS", gnu(SHA256_A, "sub/a.txt")).report,
            "MOVIDO sub/a.txt → sub/b.txt\n" + summary(0, 0, 0, 0, 1, 0));
}

TEST_F(TreeCheckTest, TheListAndTheReportsAreNoNewFilesHoweverTyped) {
  make_tree({{"a.txt", "a"}, {"sub/b.txt", "b"}});
  const std::string list = gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt");
  write_file(tree() / "SHA256SUMS", list);
  write_file(tree() / "sub" / "SHA256SUMS", gnu(SHA256_B, "b.txt"));
  write_file(tree() / "verificacao_20250302_000000_2.txt", "an older report\n");
  const std::string clean = summary(2, 0, 0, 0, 0, 0);
  {
    const testing::ScopedWorkingDirectory inside(tree());
    EXPECT_EQ(check({"SHA256SUMS"}).report, "NOVO sub/SHA256SUMS\n" + summary(2, 0, 0, 0, 0, 1));
    EXPECT_EQ(check({"SHA256SUMS", platform::path_text(tree())}).report,
              "NOVO sub/SHA256SUMS\n" + summary(2, 0, 0, 0, 0, 1));
    EXPECT_EQ(check({"./SHA256SUMS", "."}).report,
              "NOVO sub/SHA256SUMS\n" + summary(2, 0, 0, 0, 0, 1));
  }
  {
    // The list in a folder of the tree, the tree given as the list's parent.
    const testing::ScopedWorkingDirectory inside(tree() / "sub");
    fs::remove(tree() / "SHA256SUMS");
    write_file(tree() / "sub" / "SHA256SUMS", list);
    EXPECT_EQ(check({"SHA256SUMS", ".."}).report, clean);
  }
}

TEST_F(TreeCheckTest, WalksOnPastFoldersItCannotListAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  make_tree({{"a.txt", "a"}, {"fechada/c.txt", "c"}, {"vazia/x", "a"}, {"z/b.txt", "b"}});
  const std::string denied = testing::os_text("Permission denied (os error 13)", 5);
  fs::permissions(tree() / "fechada", fs::perms::owner_exec);  // entries reachable, not listed
  fs::permissions(tree() / "vazia", fs::perms::none);
  // Entries below the closed folder are reached by their paths, missing when
  // the system says nothing is there; the walk goes on after it, and a move
  // is looked for.
  const Checked checked = check_list(
      "SHA256SUMS", gnu(SHA256_A, "a.txt") + gnu(SHA256_C, "fechada/c.txt") +
                        gnu(SHA256_C, "fechada/sumiu.txt") + gnu(SHA256_B, "z/sumiu.txt"));
  EXPECT_EQ(checked.report,
            "AUSENTE fechada/sumiu.txt\nMOVIDO z/sumiu.txt → z/b.txt\n"
            "ILEGÍVEL fechada: não foi possível listar: " +
                denied + "\nAVISO vazia: não foi possível listar: " + denied + "\n" +
                summary(2, 0, 1, 1, 1, 0))
      << checked.out;
  EXPECT_EQ(checked.status, CHECK_FAILED);
  // A folder that holds none of the list's entries hides only new files.
  fs::permissions(tree() / "fechada", fs::perms::owner_all);
  const Checked warned =
      check_list("SHA256SUMS", gnu(SHA256_A, "a.txt") + gnu(SHA256_C, "fechada/c.txt") +
                                   gnu(SHA256_B, "z/b.txt"));
  fs::permissions(tree() / "vazia", fs::perms::owner_all);
  EXPECT_EQ(warned.report,
            "AVISO vazia: não foi possível listar: " + denied + "\n" + summary(3, 0, 0, 0, 0, 0))
      << warned.out;
  EXPECT_EQ(warned.status, CHECK_PASSED);
}

// --sem-novos: nothing is listed; every entry is reached by its path, and no
// file is new or the target of a move.
TEST_F(TreeCheckTest, WithoutNewFilesEveryEntryIsReachedByItsPath) {
  make_tree({{"a.txt", "a"}, {"sub/b.txt", "b"}, {"novo.txt", "c"}, {"pasta/x", "x"}});
  const Checked checked =
      check_list("SHA256SUMS",
                 gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt") + gnu(SHA256_C, "sumiu.txt") +
                     gnu(SHA256_C, "pasta") + gnu(SHA256_A, "sub/b.txt/x"),
                 {"--sem-novos"});
  EXPECT_EQ(checked.report,
            "AUSENTE sumiu.txt\nILEGÍVEL pasta: é um diretório, não um arquivo\n"
            "AUSENTE sub/b.txt/x\n" +
                summary(2, 0, 2, 1, 0, 0))
      << checked.out;
  EXPECT_EQ(checked.status, CHECK_FAILED);
}

TEST_F(TreeCheckTest, NamesAreReadAsTheirToolWritesThem) {
  QUENVALE_SKIP_ON_WINDOWS("a backslash separates names there");
  // A backslash is a character of a name in GNU lines, escaped or plain, and
  // in Quenvale's own names.
  make_tree({{"a\\b.txt", "a"}, {"sub/b.txt", "b"}});
  EXPECT_EQ(check_list("SHA256SUMS", gnu(SHA256_A, "a\\b.txt") + gnu(SHA256_B, "sub/b.txt")).report,
            summary(2, 0, 0, 0, 0, 0));
  EXPECT_EQ(
      check_list("SHA256SUMS", "\\" + gnu(SHA256_A, "a\\\\b.txt") + gnu(SHA256_B, "sub/b.txt"))
          .report,
      summary(2, 0, 0, 0, 0, 0));
  EXPECT_EQ(
      check_list("lista.txt", line(SHA256_A, "a\\b.txt") + line(SHA256_B, "/sub/b.txt")).report,
      summary(2, 0, 0, 0, 0, 0));
}

TEST_F(TreeCheckTest, ANameReachesTheFileItsFolderStores) {
  // Where names are found without regard to case, a listed name in another
  // case is the file of the name stored, and each file belongs to one entry;
  // the Kelvin sign is no "k" to the file system, whatever lower-casing says.
  make_tree({{"a.txt", "a"}, {"οδοσ.txt", "b"}, {"k.txt", "c"}});
  const std::string list = gnu(SHA256_A, "A.txt") + gnu(SHA256_A, "a.txt") +
                           gnu(SHA256_B, "ΟΔΟΣ.txt") + gnu(SHA256_B, "\u212A.txt");
  const Checked checked = check_list("SHA256SUMS", list);
  EXPECT_EQ(checked.report,
            testing::ON_WINDOWS
                ? "AUSENTE A.txt\nAUSENTE \u212A.txt\nNOVO k.txt\n" + summary(2, 0, 2, 0, 0, 1)
                : "AUSENTE A.txt\nMOVIDO ΟΔΟΣ.txt → οδοσ.txt\nAUSENTE \u212A.txt\nNOVO k.txt\n" +
                      summary(1, 0, 2, 0, 1, 1))
      << checked.out;
}

TEST_F(TreeCheckTest, AbsoluteNamesAreCheckedWhereTheyPoint) {
  make_tree({{"a.txt", "a"}, {"sub/b.txt", "b"}, {"sub/novo.txt", "n"}});
  const std::string a = platform::path_text(tree() / "a.txt");
  const std::string b = platform::path_text(tree() / "sub" / "b.txt");
  write_file(dir_ / "SHA256SUMS", gnu(SHA256_A, a) + gnu(SHA256_B, b));
  // No directory: the deepest folder that holds them all is the scope.
  const Checked alone = check({platform::path_text(dir_ / "SHA256SUMS")});
  EXPECT_EQ(alone.report, "NOVO sub/novo.txt\n" + summary(2, 0, 0, 0, 0, 1)) << alone.out;
  EXPECT_NE(alone.out.find("Diretório: " + platform::path_text(tree()) + "\n"), std::string::npos)
      << alone.out;
  // Names with nothing in common but the root: checked where they point, and
  // no search for new files across the whole system.
  const std::string elsewhere =
      platform::path_text(fs::path(testing::ON_WINDOWS ? "C:\\" : "/") / "quenvale-nada" / "b.txt");
  write_file(dir_ / "SOLTOS.sha256", gnu(SHA256_A, a) + gnu(SHA256_B, elsewhere));
  const Checked scattered = check({platform::path_text(dir_ / "SOLTOS.sha256")});
  EXPECT_EQ(scattered.report, "AUSENTE " + elsewhere + "\n" + summary(1, 0, 1, 0, 0, 0))
      << scattered.out;
  // Inside a directory given, they are checked; outside it, never opened.
  EXPECT_EQ(
      check({platform::path_text(dir_ / "SHA256SUMS"), platform::path_text(tree() / "sub")}).report,
      "FORA " + a +
          "\nNOVO novo.txt\nResumo: 1 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 1 "
          "FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n");
}

}  // namespace
}  // namespace quenvale::verify
