// Whole checks driven from string streams: a tree checked against lists of
// each kind, after each single change, and the ways a check cannot be made.
// The digests are published values (coreutils and b3sum agree).

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/version.hpp"
#include "platform/paths.hpp"
#include "results/checksum_files.hpp"
#include "test_support.hpp"
#include "verify/check_dialogue.hpp"
#include "verify/check_run.hpp"

namespace quenvale::verify {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;
using testing::write_file;

using namespace testing::digests;
// The name a report takes at the fixed clock `check` passes in, 03/03/2025 09:05:07. `check` looks
// for this exact name, so a report numbered `_2` or put in another folder is not picked up and has
// to be read by the test itself.
constexpr std::string_view REPORT_NAME = "verificacao_20250303_090507.txt";

// What one call of `run_check` left behind. An empty `report_file` means no report was found in
// the two folders `check` looks in, not that none was written anywhere.
struct Checked {
  int status;
  std::string out;
  std::string err;
  std::string report_file;  // the report file whole, empty when none
  std::string report;       // its lines and summary, after the header's blank line
};

// What follows the first blank line: the report after its header.
std::string after_header(const std::string& text) {
  // Skipping two characters drops both line feeds, so "Lista: x\n\nOK a\n" gives "OK a\n". Text
  // without a blank line comes back whole, which makes a failed comparison show what was there.
  const std::size_t blank = text.find("\n\n");
  return blank == std::string::npos ? text : text.substr(blank + 2);
}

// One line of the text list, its three fields parted by single spaces. The name comes last, so it
// may hold spaces itself; `csv_of` relies on that order when it splits the line again.
std::string line(std::string_view hash, std::string_view algorithm, std::string_view name) {
  return std::string(hash) + " " + std::string(algorithm) + " " + std::string(name) + "\n";
}

// The coreutils form: two spaces and no algorithm. A check of such lines has to learn the
// algorithm from the list's file name, from `-a`, from the length of the digest with the files'
// content, or by asking.
std::string gnu(std::string_view hash, std::string_view name) {
  return std::string(hash) + "  " + std::string(name) + "\n";
}

// The CSV file Quenvale writes beside the text file `text` (names without a
// line feed).
std::string csv_of(std::string_view text) {
  std::string csv;
  // The last line needs its line feed too. Without one, `end` is npos, `end + 1` wraps to 0,
  // nothing is removed and the loop never ends.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The first two spaces bound the fields. For "H SHA-256 a b.txt", `hash_end` is 1 and
    // `algorithm_end` is 9, so the algorithm is the 9 - 1 - 1 = 7 characters from 2 on, and the
    // name is the rest, "a b.txt".
    const std::size_t hash_end = line.find(' ');
    const std::size_t algorithm_end = line.find(' ', hash_end + 1);
    append_csv_row(csv, line.substr(0, hash_end),
                   line.substr(hash_end + 1, algorithm_end - hash_end - 1),
                   line.substr(algorithm_end + 1));
    text.remove_prefix(end + 1);
  }
  return csv;
}

// tree/a.txt ("a"), tree/sub/b.txt ("b"), tree/sub/deep/c.txt ("c").
class CheckRunTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so a test may change the tree freely.
  // `dir_` is declared last, but as a member it is built before this body runs.
  CheckRunTest() {
    fs::create_directories(tree() / "sub" / "deep");
    write_file(tree() / "a.txt", "a");
    write_file(tree() / "sub" / "b.txt", "b");
    write_file(tree() / "sub" / "deep" / "c.txt", "c");
  }

  // The tree is a subfolder, so that lists and reports written in `dir_` lie outside what is
  // checked and cannot show up as new files.
  fs::path tree() const { return dir_ / "tree"; }

  // The relative list Quenvale writes for the tree with SHA-256 and BLAKE3... in SHA-256.
  std::string relative_list() const {
    // A name at the top stands bare, while one further down begins with a slash. Reports repeat a
    // listed name as the list spells it ("OK /sub/b.txt"), but show a file found only in the tree
    // without the slash ("NOVO sub/novo.txt"), so expected texts mix both forms.
    return line(SHA256_A, "SHA-256", "a.txt") + line(SHA256_B, "SHA-256", "/sub/b.txt") +
           line(SHA256_C, "SHA-256", "/sub/deep/c.txt");
  }

  // One check of `arguments`, standard input holding `input`; the report
  // file, if one was written beside the list, is read and removed.
  Checked check(std::vector<std::string> arguments, std::string input = "") {
    std::vector<platform::NativeString> native;
    for (const std::string& argument : arguments) native.push_back(testing::native(argument));
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The fixed clock makes the report's name and the date in its header the same on each run,
    // which lets the tests compare them as plain text.
    const CheckSystem system{DrawTarget::hidden(), testing::march_third_2025};
    const int status = run_check(native, in, out, err, system);
    Checked checked{status, out.str(), err.str(), "", ""};
    // A list written in `dir_` has its report there; a list inside the tree, or one read from
    // standard input while the tree is the working folder, has it in the tree. Removing the report
    // frees its name: otherwise a second check in the same test would write `_2`, and this
    // function would read the old report again.
    for (const fs::path& directory : {dir_.path(), tree()}) {
      if (fs::exists(directory / REPORT_NAME)) {
        checked.report_file = testing::read_file(directory / REPORT_NAME);
        checked.report = after_header(checked.report_file);
        fs::remove(directory / REPORT_NAME);
      }
    }
    return checked;
  }

  // The lines that the screen and the report file share. The file goes on with any option lines,
  // the date and the version before its blank line; the screen goes straight to the blank line.
  std::string header(const std::string& list, std::size_t files) const {
    return "Lista: " + list + "\nDiretório: " + platform::path_text(tree()) +
           "\nArquivos na lista: " + std::to_string(files) + "\n";
  }

  // Checks `list`, written as `name` beside the tree, against the tree: the
  // report must be `report` exactly, on standard output and in its file.
  void expect_report(const std::string& name, const std::string& list, const std::string& report,
                     int status, std::vector<std::string> options = {}) {
    // The list is written anew on each call, so a test can call this several times with other
    // lists or after changing the tree. The options go first, then the list and the directory.
    write_file(dir_ / name, list);
    options.push_back(platform::path_text(dir_ / name));
    options.push_back(platform::path_text(tree()));
    const Checked checked = check(options);
    EXPECT_EQ(checked.status, status) << checked.out << checked.err;
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.report, report);
    // The search text starts with the header's blank line and ends with the line that names the
    // report file, so a stray line before or after the report on the screen fails the test as
    // well.
    EXPECT_NE(checked.out.find("\n\n" + report + "Relatório gravado em: "), std::string::npos)
        << checked.out;
  }

  ScopedTempDir dir_;
};

// Files that match are counted but not named unless `-v` is given, so for an unchanged tree this
// one line is the whole report.
constexpr std::string_view ALL_OK_3 =
    "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n";

// The same list twice: quiet by default, then with `-v`, which adds a line for each matching file
// in the order of the list.
TEST_F(CheckRunTest, QuenvalesRelativeListChecksItsTree) {
  expect_report("lista.txt", relative_list(), std::string(ALL_OK_3), CHECK_PASSED);
  expect_report("lista.txt", relative_list(),
                "OK a.txt\nOK /sub/b.txt\nOK /sub/deep/c.txt\n" + std::string(ALL_OK_3),
                CHECK_PASSED, {"-v"});
}

// Each case makes one change to a fresh tree and checks it against the same list. Only the added
// file leaves the check passed: NOVO informs, while DIFERENTE, AUSENTE, MOVIDO and ILEGÍVEL fail
// it. The renamed file is one MOVIDO, and not an AUSENTE together with a NOVO.
TEST_F(CheckRunTest, ReportsEachSingleChangeExactly) {
  const struct {
    std::string what;
    std::function<void(const fs::path&)> change;
    std::string report;
    int status;
  } cases[] = {
      {"a byte changed", [](const fs::path& t) { write_file(t / "sub" / "b.txt", "x"); },
       "DIFERENTE /sub/b.txt (SHA-256)\n"
       "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file removed", [](const fs::path& t) { fs::remove(t / "a.txt"); },
       "AUSENTE a.txt\n"
       "Resumo: 2 OK, 0 DIFERENTE, 1 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file added", [](const fs::path& t) { write_file(t / "sub" / "novo.txt", "n"); },
       "NOVO sub/novo.txt\n"
       "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n",
       CHECK_PASSED},
      {"a file renamed",
       [](const fs::path& t) { fs::rename(t / "sub" / "deep" / "c.txt", t / "c2.txt"); },
       "MOVIDO /sub/deep/c.txt → c2.txt\n"
       "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 1 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
      {"a file become a directory",
       [](const fs::path& t) {
         // The file has to go first, since a directory cannot be created at a path that a file
         // holds.
         fs::remove(t / "a.txt");
         fs::create_directory(t / "a.txt");
       },
       "ILEGÍVEL a.txt: é um diretório, não um arquivo\n"
       "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 1 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
       CHECK_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tree is built again for each case. Otherwise the changes would pile up, and the expected
    // counts, each for one change to three files, would no longer hold.
    fs::remove_all(tree());
    fs::create_directories(tree() / "sub" / "deep");
    write_file(tree() / "a.txt", "a");
    write_file(tree() / "sub" / "b.txt", "b");
    write_file(tree() / "sub" / "deep" / "c.txt", "c");
    c.change(tree());
    expect_report("lista.txt", relative_list(), c.report, c.status);
  }
}

TEST_F(CheckRunTest, ReportsDamagedLinesAndChecksTheRest) {
  std::string list = relative_list();
  // Nine characters back from the name pass a space, the seven of "SHA-256" and another space, so
  // "zz" lands at the end of the hash. The hash then has 66 characters, two of them not
  // hexadecimal, and the line is no longer recognised.
  list.insert(list.find("/sub/b.txt") - 9, "zz");  // the second line's hash
  // The file of the damaged line is one the list no longer names.
  expect_report(
      "lista.txt", list,
      "LINHA 2: linha não reconhecida\n"
      "NOVO sub/b.txt\n"
      "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 1 LINHA\n",
      CHECK_FAILED);
}

TEST_F(CheckRunTest, NeverOpensWhatLeavesTheDirectory) {
  // The file outside holds "a", the very content of the digest listed for it. Were it opened, its
  // entry would count as OK, so the FORA lines show that the name was refused before any
  // comparison.
  write_file(dir_ / "secret.txt", "a");
  // The third name starts inside the tree and climbs out of it: `sub/..` is the tree, and the next
  // `..` is its parent. The fourth has a dot segment too but stays inside, so it is checked as
  // a.txt.
  const std::string list = gnu(SHA256_A, "../secret.txt") + gnu(SHA256_A, "/etc/passwd") +
                           gnu(SHA256_A, "sub/../../secret.txt") + gnu(SHA256_A, "./a.txt") +
                           gnu(SHA256_B, "sub/b.txt") + gnu(SHA256_C, "sub/deep/c.txt");
  expect_report(
      "SHA256SUMS", list,
      "FORA ../secret.txt\nFORA /etc/passwd\nFORA sub/../../secret.txt\n"
      "Resumo: 3 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 3 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_FAILED);
}

// The summary counts files, not lines: the two digests of a.txt make one OK, so four lines give 2
// OK and 1 DIFERENTE. The last line carries the MD5 of "a" for a file that holds "c", and the
// report names the algorithm that disagreed.
TEST_F(CheckRunTest, MixedAlgorithmsReadEachFileOnceForAll) {
  const std::string list = "SHA256 (a.txt) = " + std::string(SHA256_A) + "\n" +
                           "BLAKE3 (a.txt) = " + std::string(BLAKE3_A) + "\n" +
                           "MD5 (sub/b.txt) = " + std::string(MD5_B) + "\n" +
                           "MD5 (sub/deep/c.txt) = " + std::string(MD5_A) + "\n";
  expect_report(
      "sums.txt", list,
      "DIFERENTE sub/deep/c.txt (MD5)\n"
      "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_FAILED);
}

// The names carry no folder, so b.txt and c.txt have to be searched for below the top. Two files
// are called a.txt, one holding "a" and one "b", and each of the two entries goes to the file with
// its content. The doubt is shown as an AVISO, which does not fail the check.
TEST_F(CheckRunTest, NameOnlyListSearchesTheTreeAndMatchesSharedNamesByContent) {
  write_file(tree() / "sub" / "a.txt", "b");  // a second a.txt
  const std::string list = line(SHA256_A, "SHA-256", "a.txt") + line(SHA256_B, "SHA-256", "a.txt") +
                           line(SHA256_B, "SHA-256", "b.txt") + line(SHA256_C, "SHA-256", "c.txt");
  expect_report(
      "nomes.txt", list,
      "AVISO a.txt: 2 arquivos da árvore têm este nome, e a lista não os distingue; "
      "foram comparados pelo conteúdo\n"
      "Resumo: 4 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

// The same form of list as in the test before, but its one name lies at the top of the tree, so
// the files in the folders below are neither searched nor reported.
TEST_F(CheckRunTest, ListOfOneDirectorysNamesKeepsToThatDirectory) {
  const std::string list = line(SHA256_A, "SHA-256", "a.txt");
  // sub/b.txt and sub/deep/c.txt lie below: no new files of a one-level list.
  expect_report(
      "um.txt", list,
      "Resumo: 1 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

// The list lies inside the tree here and no directory is given, so the list's own folder is
// checked. Its CSV twin, an older list and two older reports, one of them numbered, lie beside it;
// taken as ordinary files they would appear as NOVO lines and spoil the exact comparison.
TEST_F(CheckRunTest, OwnOutputsBesideTheListAreNoNewFiles) {
  const fs::path list = tree() / "checksum_20250303_090000.txt";
  write_file(list, relative_list());
  write_file(tree() / "checksum_20250303_090000.csv", csv_of(relative_list()));
  write_file(tree() / "checksum_20250302_235959.txt", "");
  write_file(tree() / "verificacao_20250302_000000.txt", "old report\n");
  write_file(tree() / "verificacao_20250302_000000_2.txt", "old report\n");
  const Checked checked = check({platform::path_text(list)});
  EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
  EXPECT_EQ(checked.report, ALL_OK_3);
}

TEST_F(CheckRunTest, ReportFileSaysWhatWasCheckedAndWhen) {
  const std::string list = platform::path_text(dir_ / "lista.txt");
  expect_report("lista.txt", relative_list(), std::string(ALL_OK_3), CHECK_PASSED);
  // This second check can expect the plain report name because `check` removed the first report.
  // The date and the version stand only in the file, so the screen is compared with the shorter
  // header.
  const Checked checked = check({list, platform::path_text(tree())});
  EXPECT_EQ(checked.report_file, header(list, 3) +
                                     "Data da verificação: 03/03/2025 09:05:07\n"
                                     "Versão: " +
                                     std::string(VERSION) + "\n\n" + std::string(ALL_OK_3));
  EXPECT_TRUE(checked.out.starts_with("\n" + header(list, 3) + "\n" + std::string(ALL_OK_3)))
      << checked.out;
}

// A .csv beside a .txt stands in for it only when it holds the same records;
// the two files of one Quenvale run that disagree end the check.
TEST_F(CheckRunTest, CsvBesideATextListIsReadOnlyWhenItHoldsTheSameRecords) {
  const std::string tree_text = platform::path_text(tree());
  // With b.txt changed, a check that reads the full list has to fail. A CSV that lists a.txt alone
  // would pass, so reading the wrong file of a pair shows at once.
  write_file(tree() / "sub" / "b.txt", "changed");
  const std::string sums =
      gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt") + gnu(SHA256_C, "sub/deep/c.txt");
  const std::string planted = csv_of(line(SHA256_A, "SHA-256", "a.txt"));
  const std::string stamped = relative_list();
  // The same row as `planted`. What differs between the cases is the name of the pair: under
  // `checksum_20250303_090000` a disagreement ends the check, while under `SHA256SUMS` or `lista`
  // the CSV is left aside and the text is read.
  const std::string cut = csv_of(line(SHA256_A, "SHA-256", "a.txt"));
  const struct {
    std::string what;
    std::string txt_name, txt;
    std::string csv_name, csv;
    bool give_csv;
    std::string read;  // the list read; empty: none, the check refused
    std::string report;
  } cases[] = {
      {"a planted CSV of one row", "SHA256SUMS.txt", sums, "SHA256SUMS.csv", planted, false,
       "SHA256SUMS.txt",
       "DIFERENTE sub/b.txt (SHA-256)\n"
       "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n"},
      {"a run's own pair", "checksum_20250303_090000.txt", stamped, "checksum_20250303_090000.csv",
       csv_of(stamped), false, "checksum_20250303_090000.csv",
       "DIFERENTE /sub/b.txt (SHA-256)\n"
       "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n"},
      {"a run's CSV cut short", "checksum_20250303_090000.txt", stamped,
       "checksum_20250303_090000.csv", cut, false, "", ""},
      {"a run's text cut short, its CSV given", "checksum_20250303_090000.txt",
       line(SHA256_A, "SHA-256", "a.txt"), "checksum_20250303_090000.csv", csv_of(stamped), true,
       "", ""},
      {"another list's CSV that disagrees", "lista.txt", stamped, "lista.csv", cut, false,
       "lista.txt",
       "DIFERENTE /sub/b.txt (SHA-256)\n"
       "Resumo: 2 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases use the same file names and others do not, so the folder is emptied to keep a
    // list of an earlier case from standing beside the next one.
    fs::remove_all(dir_ / "listas");
    fs::create_directories(dir_ / "listas");
    write_file(dir_ / "listas" / c.txt_name, c.txt);
    write_file(dir_ / "listas" / c.csv_name, c.csv);
    const std::string txt = platform::path_text(dir_ / "listas" / c.txt_name);
    const std::string csv = platform::path_text(dir_ / "listas" / c.csv_name);
    // Either file of a run's pair leads to the comparison. In the fourth case the CSV is given and
    // is complete, yet the check is refused because the text beside it is short.
    const Checked checked = check({c.give_csv ? csv : txt, tree_text});
    if (c.read.empty()) {
      EXPECT_EQ(checked.status, CHECK_NOT_MADE);
      // The message names the text file first and the CSV second, whichever of them was given.
      EXPECT_EQ(checked.err, "\nERRO: As listas " + txt + " e " + csv +
                                 ", do mesmo cálculo, não têm as mesmas entradas: uma delas ficou "
                                 "incompleta (o cálculo foi interrompido ou falhou ao gravá-la)\n");
      continue;
    }
    EXPECT_EQ(checked.status, CHECK_FAILED) << checked.out << checked.err;
    // The header's first line tells which file was really read: for the run's own pair it names
    // the CSV, although the text file was given.
    const std::string read = platform::path_text(dir_ / "listas" / c.read);
    EXPECT_TRUE(checked.out.starts_with("\nLista: " + read + "\n")) << checked.out;
    EXPECT_NE(checked.out.find("\n\n" + c.report), std::string::npos) << checked.out;
  }
}

// Only the CSV can tell a name that ends in a carriage return, or holds a
// line feed: a run's pair that agrees is read through its CSV.
TEST_F(CheckRunTest, RunsPairWithNamesOfLineBreaksChecksThem) {
  QUENVALE_SKIP_ON_WINDOWS("no line breaks in Windows names");
  write_file(tree() / "cr\r", "b");
  write_file(tree() / "nova\nlinha", "c");
  // The two extra names go through `append_text_line` and `append_csv_row` directly. `line` and
  // `csv_of` would not do, since a line feed inside a name would be taken for the end of a line.
  std::string txt = relative_list();
  std::string csv = csv_of(relative_list());
  for (const auto& [hash, name] :
       {std::pair{SHA256_B, "cr\r"}, std::pair{SHA256_C, "nova\nlinha"}}) {
    append_text_line(txt, hash, "SHA-256", name);
    append_csv_row(csv, hash, "SHA-256", name);
  }
  write_file(dir_ / "checksum_20250303_090000.txt", txt);
  write_file(dir_ / "checksum_20250303_090000.csv", csv);
  const Checked checked = check(
      {platform::path_text(dir_ / "checksum_20250303_090000.txt"), platform::path_text(tree())});
  EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
  // Three files of the usual tree and the two with line breaks. A name misread from the text would
  // leave fewer than five OK and add missing, moved or new files.
  EXPECT_EQ(
      checked.report,
      "Resumo: 5 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n");
}

TEST_F(CheckRunTest, DigestThatDoesNotFitTheNamedAlgorithmIsALineFault) {
  // The second line holds an MD5 digest of 32 digits in a list whose algorithm is fixed as
  // SHA-256, once by the file name SHA256SUMS and once by `-a` with a neutral name. The line is
  // refused and not tried as MD5, and that alone fails the check.
  const std::string list = gnu(SHA256_A, "a.txt") + gnu(MD5_B, "sub/b.txt");
  // What is left names a.txt alone: a list of the top folder.
  const std::string report =
      "LINHA 2: hash de 32 dígitos, mas SHA-256 tem 64\n"
      "Resumo: 1 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 1 LINHA\n";
  expect_report("SHA256SUMS", list, report, CHECK_FAILED);
  expect_report("lista", list, report, CHECK_FAILED, {"-a", "SHA-256"});
}

TEST_F(CheckRunTest, IgnoredMissingFilesNeitherShowNorFail) {
  const std::string ignored = "Arquivos ausentes: ignorados (--ignorar-ausentes)\n";
  fs::remove(tree() / "a.txt");
  // Moved or not, a missing file is not looked for: its content under
  // another name is a new file like any other.
  fs::rename(tree() / "sub" / "deep" / "c.txt", tree() / "c2.txt");
  // Two entries are missing, a.txt and the old place of c.txt. They are counted on a line of their
  // own while AUSENTE stays 0, and the check passes on the one file left.
  expect_report(
      "lista.txt", relative_list(),
      "NOVO c2.txt\nAusentes ignorados: 2\n"
      "Resumo: 1 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n",
      CHECK_PASSED, {"--ignorar-ausentes"});
  // The option excuses missing files only: a changed file still fails the check.
  write_file(tree() / "sub" / "b.txt", "x");
  expect_report(
      "lista.txt", relative_list(),
      "DIFERENTE /sub/b.txt (SHA-256)\nNOVO c2.txt\nAusentes ignorados: 2\n"
      "Resumo: 0 OK, 1 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n",
      CHECK_FAILED, {"--ignorar-ausentes"});
  // Nothing at all found is no pass: nothing was checked.
  fs::remove(tree() / "sub" / "b.txt");
  const std::string list = platform::path_text(dir_ / "lista.txt");
  const Checked none = check({"--ignorar-ausentes", list, platform::path_text(tree())});
  EXPECT_EQ(none.status, CHECK_FAILED);
  // Only the start of the file is compared, since the date and version follow. The option's line
  // comes right after the three shared header lines, so a reader of the report learns that missing
  // files were excused.
  EXPECT_EQ(none.report_file.substr(0, header(list, 3).size() + ignored.size()),
            header(list, 3) + ignored);
  EXPECT_EQ(
      none.report,
      "NOVO c2.txt\nAusentes ignorados: 3\n"
      "Nenhum arquivo da lista foi encontrado: nada foi verificado.\n"
      "Resumo: 0 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 1 NOVO, 0 LINHA\n");
}

TEST_F(CheckRunTest, NoNewFilesIsSaidAndCarried) {
  write_file(dir_ / "lista.txt", relative_list());
  const std::string list = platform::path_text(dir_ / "lista.txt");
  const Checked checked = check({"--sem-novos", list, platform::path_text(tree())});
  // The option is written into the header because a report without NOVO lines would otherwise read
  // as if the tree held no new files.
  EXPECT_TRUE(checked.report_file.starts_with(
      header(list, 3) + "Arquivos novos: não procurados (--sem-novos)\nData da verificação: "))
      << checked.report_file;
}

TEST_F(CheckRunTest, ReportGoesWhereItIsNamedOrNowhere) {
  write_file(dir_ / "lista.txt", relative_list());
  const std::string list = platform::path_text(dir_ / "lista.txt");
  const fs::path named = dir_ / "relatorios" / "hoje.txt";
  fs::create_directories(named.parent_path());
  const Checked checked =
      check({list, platform::path_text(tree()), "--relatorio", platform::path_text(named)});
  EXPECT_EQ(checked.status, CHECK_PASSED);
  // `check` looks beside the list and in the tree only, so a report sent elsewhere leaves this
  // empty, and the test reads the named file itself.
  EXPECT_EQ(checked.report_file, "");  // nothing beside the list
  EXPECT_EQ(after_header(testing::read_file(named)), ALL_OK_3);
  EXPECT_TRUE(checked.out.ends_with("Relatório gravado em: " + platform::path_text(named) + "\n"));
  // A name taken is never replaced, not even one named.
  const Checked again =
      check({list, platform::path_text(tree()), "--relatorio=" + platform::path_text(named)});
  const fs::path second = dir_ / "relatorios" / "hoje_2.txt";
  EXPECT_TRUE(again.out.ends_with("Relatório gravado em: " + platform::path_text(second) + "\n"));
  EXPECT_EQ(after_header(testing::read_file(second)), ALL_OK_3);

  // A folder named holds the report under its own name.
  const Checked into = check(
      {"--relatorio", platform::path_text(named.parent_path()), list, platform::path_text(tree())});
  EXPECT_EQ(into.status, CHECK_PASSED);
  EXPECT_EQ(after_header(testing::read_file(named.parent_path() / REPORT_NAME)), ALL_OK_3);

  const Checked none = check({"--sem-relatorio", list, platform::path_text(tree())});
  EXPECT_EQ(none.status, CHECK_PASSED);
  EXPECT_EQ(none.report_file, "");
  EXPECT_TRUE(none.out.ends_with(std::string(ALL_OK_3))) << none.out;
  // The three entries are the tree, lista.txt and the folder relatorios. This shows that neither
  // the named reports nor the check without a report left a file beside the list.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

// Two checks in one second, a file or a link at the report's name: every
// report is a file of its own, and nothing else is written.
TEST_F(CheckRunTest, ReportsNeverReplaceAFileNorWriteThroughALink) {
  // The list lies in a folder that `check` does not clear, so the reports of successive checks
  // stay and each later one has to find a free name.
  const fs::path lists = dir_ / "listas";
  fs::create_directories(lists);
  write_file(lists / "lista.txt", relative_list());
  const std::string list = platform::path_text(lists / "lista.txt");
  const std::string directory = platform::path_text(tree());
  // The name of the nth report of this second: `numbered(1)` is the plain name, `numbered(2)` ends
  // in `_2.txt`.
  const auto numbered = [&](int n) {
    return lists /
           ("verificacao_20250303_090507" + (n == 1 ? "" : "_" + std::to_string(n)) + ".txt");
  };
  write_file(dir_ / "alvo", "untouched");
  // Where links can be made, the first name is a link to `alvo`, and writing through it would
  // change that file. Elsewhere a plain file takes the name, and the numbering is tested all the
  // same.
  const bool links = testing::make_link(dir_ / "alvo", numbered(1));
  if (!links) write_file(numbered(1), "untouched");
  const auto expect_written_at = [&](const Checked& checked, int n) {
    EXPECT_EQ(checked.status, CHECK_PASSED);
    EXPECT_TRUE(
        checked.out.ends_with("Relatório gravado em: " + platform::path_text(numbered(n)) + "\n"))
        << checked.out;
    EXPECT_EQ(after_header(testing::read_file(numbered(n))), ALL_OK_3);
  };
  // The first name is taken, so the report goes to number 2. The target keeps its text and the
  // link is still a link, so it was neither followed nor replaced.
  expect_written_at(check({list, directory}), 2);
  EXPECT_EQ(testing::read_file(dir_ / "alvo"), "untouched");
  if (links) {
    EXPECT_TRUE(fs::is_symlink(numbered(1)));
  }
  // Another check in the same second, a folder at the next name.
  fs::create_directory(numbered(3));
  // Number 2 now holds a report and 3 is a folder, so the next free name is 4, and the check after
  // it gets 5.
  expect_written_at(check({list, directory}), 4);
  expect_written_at(check({list, directory}), 5);
  EXPECT_EQ(after_header(testing::read_file(numbered(2))), ALL_OK_3);
  EXPECT_EQ(testing::read_file(dir_ / "alvo"), "untouched");
}

TEST_F(CheckRunTest, ListFromStandardInputReportsInTheCurrentFolder) {
  const std::string sums =
      gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt") + gnu(SHA256_C, "sub/deep/c.txt");
  {
    // Standard input has no file name to hint at the algorithm and the lines do not state it, so
    // `-a` is given, here with its value attached.
    const Checked checked =
        check({"-", platform::path_text(tree()), "-aSHA-256", "--sem-relatorio"}, sums);
    EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
  }
  // The report of a list from standard input goes to the current folder. Making that folder the
  // tree puts the report where `check` finds and removes it, so the second input of the loop gets
  // the plain name again.
  const testing::ScopedWorkingDirectory working(tree());
  // There is no extension to go by either, so the CSV form has to be told from the text form by
  // its content; both must give the same output.
  for (const std::string& input : {sums, csv_of(relative_list())}) {
    const Checked checked = check({"-a", "SHA-256", "-"}, input);
    EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
    EXPECT_TRUE(checked.out.starts_with(
        "\nLista: (entrada padrão)\nDiretório: .\nArquivos na lista: 3\n\n" +
        std::string(ALL_OK_3) + "Relatório gravado em: " + std::string(REPORT_NAME) + "\n"))
        << checked.out;
    EXPECT_TRUE(checked.report_file.starts_with("Lista: (entrada padrão)\nDiretório: .\n"));
  }
  const Checked empty = check({"-"}, "");
  EXPECT_EQ(empty.err, "\nERRO: A lista está vazia: (entrada padrão)\n");
}

// Bytes of the list and of the file system that would drive the terminal or
// begin a line of their own are shown escaped, on the screen and in the file.
TEST_F(CheckRunTest, ControlCharactersNeverReachTheReportRaw) {
  // A text that, shown raw, would begin a false summary line and then send the terminal the
  // sequence that erases a line. It is placed in a file name and in a CSV field below.
  const std::string forged = "\nResumo: 9 OK, 0 DIFERENTE\x1b[2K";
  const std::string list = "SHA256" + std::string("\x1b[31m") +
                           " (a.txt) = " + std::string(SHA256_A) + "\n" + gnu(SHA256_A, "a.txt");
  // The folder's name holds the sequence that sets a terminal's title. It reaches the output
  // through the list's path in the header and through the line that names the report.
  const fs::path folder = dir_ / ("listas\x1b]0;t\x07");
  if (testing::ON_WINDOWS) GTEST_SKIP() << "no control characters in Windows names";
  fs::create_directories(folder);
  write_file(folder / "SHA256SUMS", list);
  write_file(tree() / ("novo" + forged), "n");
  const Checked checked =
      check({platform::path_text(folder / "SHA256SUMS"), platform::path_text(tree())});
  const std::string shown_folder = platform::path_text(dir_.path()) + "/listas\\x1b]0;t\\x07";
  EXPECT_TRUE(checked.out.starts_with("\nLista: " + shown_folder + "/SHA256SUMS\n")) << checked.out;
  EXPECT_NE(checked.out.find("LINHA 1: algoritmo não suportado: SHA256\\x1b[31m\n"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("NOVO novo\\nResumo: 9 OK, 0 DIFERENTE\\x1b[2K\n"), std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("Relatório gravado em: " + shown_folder + "/verificacao_"),
            std::string::npos);
  const std::string report = testing::read_file(folder / REPORT_NAME);
  // None of the raw bytes may appear, nor the false summary at the start of a line. The escaped
  // form still holds "Resumo: 9", so the search includes the line feed before it.
  for (const std::string& text : {checked.out, report}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find("\nResumo: 9"), std::string::npos);
  }
  EXPECT_NE(report.find("Lista: " + shown_folder + "/SHA256SUMS\n"), std::string::npos);

  // A CSV field, and the error that names a path.
  write_file(dir_ / "lista.csv", std::string(SHA256_A) + ",\"SHA-256" + forged + "\",a.txt\n" +
                                     std::string(SHA256_A) + ",SHA-256,a.txt\n");
  const Checked csv = check({platform::path_text(dir_ / "lista.csv"), platform::path_text(tree())});
  EXPECT_NE(csv.out.find("LINHA 1: algoritmo desconhecido: SHA-256\\nResumo: 9 OK, 0 "
                         "DIFERENTE\\x1b[2K\n"),
            std::string::npos)
      << csv.out;
  const Checked missing =
      check({platform::path_text(folder / "falta"), platform::path_text(tree())});
  EXPECT_TRUE(missing.err.starts_with("\nERRO: Não foi possível ler a lista: " + shown_folder))
      << missing.err;
}

TEST_F(CheckRunTest, AmbiguousLengthsAreSettledByTheFilesUnlessNamed) {
  // 64 digits and a neutral name: SHA-256, SHA3-256, BLAKE2s or BLAKE3.
  write_file(dir_ / "lista", gnu(SHA256_A, "a.txt") + gnu(SHA256_B, "sub/b.txt"));
  const std::string list = platform::path_text(dir_ / "lista");
  const std::string directory = platform::path_text(tree());
  const Checked found = check({list, directory});
  EXPECT_EQ(found.status, CHECK_PASSED) << found.out << found.err;
  EXPECT_EQ(found.report.substr(0, found.report.find("Resumo")),
            "Algoritmo da lista: SHA-256 (pelo conteúdo)\nNOVO sub/deep/c.txt\n");
  // The changed file differs under the algorithm the other one settled.
  write_file(tree() / "a.txt", "x");
  const Checked changed = check({list, directory});
  EXPECT_EQ(changed.status, CHECK_FAILED);
  EXPECT_EQ(changed.report.substr(0, changed.report.find("NOVO")),
            "Algoritmo da lista: SHA-256 (pelo conteúdo)\nDIFERENTE a.txt (SHA-256)\n");
  // No candidate matches any file: different under every one, each named.
  write_file(tree() / "sub" / "b.txt", "y");
  const Checked none = check({list, directory});
  EXPECT_EQ(none.status, CHECK_FAILED);
  EXPECT_EQ(none.report.substr(0, none.report.find("NOVO")),
            "Algoritmo da lista: nenhum de SHA-256, SHA3-256, BLAKE2s ou BLAKE3 confere\n"
            "DIFERENTE a.txt (SHA-256, SHA3-256, BLAKE2s, BLAKE3)\n"
            "DIFERENTE sub/b.txt (SHA-256, SHA3-256, BLAKE2s, BLAKE3)\n");
  // -a decides outright.
  const Checked wrong = check({"-aBLAKE3", list, directory});
  EXPECT_EQ(wrong.status, CHECK_FAILED);
  // The first line is 25 characters long with its line feed, and "DI" begins the next. So both
  // files differ under BLAKE3 and no line about the list's algorithm comes before them.
  EXPECT_EQ(wrong.report.substr(0, 27), "DIFERENTE a.txt (BLAKE3)\nDI");
  write_file(tree() / "a.txt", "a");
  write_file(tree() / "sub" / "b.txt", "b");
  // The name is accepted in lower case and without its hyphen. As the algorithm was named and not
  // found out, the report has no line about it.
  const Checked named = check({"-a", "sha256", list, directory});
  EXPECT_EQ(named.status, CHECK_PASSED) << named.err;
  EXPECT_EQ(named.report.find("Algoritmo da lista"), std::string::npos);
  // A named algorithm is not overruled by the length of the digests: both lines have 64 digits,
  // MD5 has 32, and with both refused there is nothing left to check.
  const Checked unknown_length = check({"-a", "MD5", list, directory});
  EXPECT_EQ(unknown_length.status, CHECK_NOT_MADE);  // its lines are refused: no entry left
  EXPECT_EQ(unknown_length.err,
            "\nERRO: A lista não tem nenhuma entrada de checksum (linha 1: hash de 64 dígitos, "
            "mas MD5 tem 32; e mais 1 linha): " +
                list + "\n");
}

TEST_F(CheckRunTest, AsksForTheListTheDirectoryAndTheAlgorithm) {
  write_file(tree() / "lista", gnu(SHA256_A, "a.txt"));
  const std::string list = platform::path_text(tree() / "lista");
  // The answers in turn: an empty line, a directory, a quoted path with an "x" after it, then the
  // list with blanks around it, which are dropped. The empty line after that takes the list's
  // folder as the directory, 0 is no valid choice, and 1 picks SHA-256.
  const Checked checked = check(
      {}, "\n" + platform::path_text(tree()) + "\n\"" + list + "\"x\n  " + list + "  \n\n0\n1\n");
  EXPECT_EQ(checked.status, CHECK_PASSED) << checked.out << checked.err;
  const std::string shown_directory = platform::path_text(fs::path(list).parent_path());
  // The typed answers come from a stream and are not echoed, so each reply follows its question on
  // the same line. The comparison stops where the report's header begins.
  EXPECT_EQ(checked.out.substr(0, checked.out.find("\nLista: ")),
            "=== Quenvale - Verificação de checksums - Versão: " + std::string(VERSION) +
                " ===\n"
                "Digite o caminho da lista de checksums: Caminho vazio. Tente novamente.\n"
                "Digite o caminho da lista de checksums: O caminho não é um arquivo válido.\n"
                "Digite o caminho da lista de checksums: O caminho não é um arquivo válido.\n"
                "Digite o caminho da lista de checksums: "
                "Digite o diretório a verificar (Enter = diretório da lista: " +
                shown_directory +
                "): \n"
                "A lista não diz o algoritmo dos hashes de 64 dígitos. Qual é?\n"
                "1 - SHA-256\n2 - SHA3-256\n3 - BLAKE2s\n4 - BLAKE3\n"
                "Escolha (1..4): Opção inválida. Tente novamente.\n"
                "\n"
                "A lista não diz o algoritmo dos hashes de 64 dígitos. Qual é?\n"
                "1 - SHA-256\n2 - SHA3-256\n3 - BLAKE2s\n4 - BLAKE3\n"
                "Escolha (1..4): ");
}

TEST_F(CheckRunTest, EndOfInputEndsTheQuestions) {
  // An empty line makes the question come again, but the end of input cannot be answered later, so
  // it ends the check with an error.
  const Checked checked = check({}, "");
  EXPECT_EQ(checked.status, CHECK_NOT_MADE);
  EXPECT_EQ(checked.err, "\nERRO: Falha ao ler entrada do usuário.: entrada padrão encerrada\n");
}

TEST_F(CheckRunTest, CommandLineRefusalsShowTheUsage) {
  // Each complaint follows the usage text on standard error. In "-va" the letter v is a flag, so a
  // is left without its value; in "-vx" the complaint shows the whole argument and not the bad
  // letter alone.
  const struct {
    std::vector<std::string> arguments;
    std::string complaint;
  } cases[] = {
      {{"-x", "lista"}, "Opção desconhecida: -x"},
      {{"-vx", "lista"}, "Opção desconhecida: -vx"},
      {{"--ajudar"}, "Opção desconhecida: --ajudar"},
      {{"-a"}, "A opção -a pede o nome de um algoritmo."},
      {{"-va"}, "A opção -a pede o nome de um algoritmo."},
      {{"-a", "crc", "lista"},
       "Algoritmo desconhecido: crc. Use um destes: MD5, SHA-1, SHA-224, SHA-256, SHA-384, "
       "SHA-512, SHA3-224, SHA3-256, SHA3-384, SHA3-512, BLAKE2b, BLAKE2s ou BLAKE3."},
      {{"lista", "--relatorio"}, "A opção --relatorio pede o nome do arquivo do relatório."},
      {{"--sem-novos=sim", "lista"}, "A opção --sem-novos não leva valor."},
      {{"--relatorio", "r.txt", "--sem-relatorio", "lista"},
       "As opções --relatorio e --sem-relatorio não combinam."},
      {{"a", "b", "c"}, "Argumento a mais: c"},
  };
  for (const auto& c : cases) {
    const Checked checked = check(c.arguments);
    EXPECT_EQ(checked.status, CHECK_NOT_MADE) << c.arguments.front();
    EXPECT_EQ(checked.err, usage_text() + "\nERRO: " + c.complaint + "\n");
  }
  // Help wins over whatever stands beside it, even an unknown option as in "--help -x" or a list
  // before it. It goes to standard output with the status of a passed check, unlike a refusal.
  std::vector<std::vector<std::string>> helps = {
      {"-h", "anything"}, {"--ajuda"}, {"--help", "-x"}, {"-vh"}, {"lista", "-h"}};
  // Elsewhere "/?" is an ordinary path, as the end of the next test shows.
  if (testing::ON_WINDOWS) helps.push_back({"/?"});
  for (const auto& arguments : helps) {
    const Checked checked = check(arguments);
    EXPECT_EQ(checked.status, CHECK_PASSED) << arguments.front();
    EXPECT_EQ(checked.out, usage_text());
  }
  const Checked version = check({"--versao", "lista"});
  EXPECT_EQ(version.status, CHECK_PASSED);
  EXPECT_EQ(version.out, "quenvale-verificar " + std::string(VERSION) + "\n");
}

TEST(CheckArguments, OptionsGoAnywhereAndCombine) {
  // Parses arguments that must lead to a check and returns the request. The expectation is not
  // fatal, so after a refusal the comparisons that follow still run, and the complaint is shown.
  const auto parsed = [](std::vector<std::string> arguments) {
    std::vector<platform::NativeString> native;
    for (const std::string& argument : arguments) native.push_back(testing::native(argument));
    const Arguments read = parse_arguments(native);
    EXPECT_EQ(read.verdict, Arguments::Verdict::Check) << read.complaint;
    return read.request;
  };
  // Letters can share one dash. As a ends the group, its value is the next argument; in
  // "-vaBLAKE3" below, whatever follows the a is the value.
  const CheckRequest combined = parsed({"-va", "SHA-256", "l.txt", "d"});
  EXPECT_TRUE(combined.verbose);
  EXPECT_EQ(combined.algorithm, HashAlgorithm::Sha256);
  EXPECT_EQ(combined.list, platform::Path("l.txt"));
  EXPECT_EQ(combined.directory, platform::Path("d"));
  const CheckRequest attached = parsed({"l.txt", "-vaBLAKE3", "--relatorio=r.txt"});
  EXPECT_TRUE(attached.verbose);
  EXPECT_EQ(attached.algorithm, HashAlgorithm::Blake3);
  EXPECT_EQ(attached.report, platform::Path("r.txt"));
  EXPECT_FALSE(attached.directory);
  const CheckRequest flags =
      parsed({"--ignorar-ausentes", "l.txt", "--sem-novos", "--sem-relatorio"});
  EXPECT_TRUE(flags.ignore_missing);
  EXPECT_FALSE(flags.find_new_files);
  EXPECT_FALSE(flags.write_report);
  EXPECT_FALSE(flags.verbose);
  const CheckRequest defaults = parsed({"l.txt"});
  EXPECT_FALSE(defaults.ignore_missing);
  EXPECT_TRUE(defaults.find_new_files);
  EXPECT_TRUE(defaults.write_report);
  EXPECT_FALSE(defaults.report);
  // The argument after `--relatorio` is its value and is not counted as the list, so l.txt is
  // still the first path.
  const CheckRequest named = parsed({"--relatorio", "r.txt", "l.txt"});
  EXPECT_EQ(named.report, platform::Path("r.txt"));
  EXPECT_EQ(named.list, platform::Path("l.txt"));
  // A single dash stands for standard input and leaves the list's path empty.
  const CheckRequest input = parsed({"-", "d"});
  EXPECT_TRUE(input.list_from_input);
  EXPECT_EQ(input.list, platform::Path());
  // After "--" nothing is an option any more: "-v" becomes the list's name, and "-" is a directory
  // called that and not standard input.
  const CheckRequest ended = parsed({"--", "-v", "-"});
  EXPECT_EQ(ended.list, platform::Path("-v"));
  EXPECT_EQ(ended.directory, platform::Path("-"));
  EXPECT_FALSE(ended.verbose);
  // An option without a list leaves the paths to be asked for.
  EXPECT_TRUE(parsed({"-v"}).ask);
  if (!testing::ON_WINDOWS) {
    EXPECT_EQ(parsed({"/?"}).list, platform::Path("/?"));
  }
}

TEST_F(CheckRunTest, ListsThatCannotBeReadEndTheCheck) {
  const std::string directory = platform::path_text(tree());
  write_file(dir_ / "vazia.txt", "\n\n");
  // The length is given because the text holds a NUL, at which a plain literal would end. Its six
  // bytes make two lines: the first has the NUL named in the error, and the second, the single
  // byte after the line feed, is the "mais 1 linha".
  write_file(dir_ / "lixo.bin", std::string("\x01\x02\0\xff\n\xfe", 6));
  write_file(dir_ / "B2SUMS", gnu(SHA256_A, "a.txt"));  // as b2sum -l 256 writes it
  write_file(dir_ / "sm3.txt", "SM3 (a.txt) = " + std::string(SHA256_A) + "\n");
  const struct {
    std::string list;
    std::string error_start;
  } cases[] = {
      {platform::path_text(dir_ / "falta.txt"), "\nERRO: Não foi possível ler a lista: "},
      {directory, "\nERRO: Não foi possível ler a lista: "},
      {platform::path_text(dir_ / "vazia.txt"),
       "\nERRO: A lista está vazia: " + platform::path_text(dir_ / "vazia.txt") + "\n"},
      {platform::path_text(dir_ / "lixo.bin"),
       "\nERRO: A lista não tem nenhuma entrada de checksum (linha 1: a linha contém um byte "
       "NUL; e mais 1 linha): "},
      {platform::path_text(dir_ / "B2SUMS"),
       "\nERRO: A lista não tem nenhuma entrada de checksum (linha 1: hash de 64 dígitos, mas "
       "BLAKE2b tem 128 (BLAKE2b de 256 bits, que este programa não calcula)): "},
      {platform::path_text(dir_ / "sm3.txt"),
       "\nERRO: A lista não tem nenhuma entrada de checksum (linha 1: algoritmo não suportado: "
       "SM3): "},
  };
  for (const auto& c : cases) {
    const Checked checked = check({c.list, directory});
    EXPECT_EQ(checked.status, CHECK_NOT_MADE) << c.list;
    EXPECT_TRUE(checked.err.starts_with(c.error_start)) << checked.err;
  }
  // The list given here is empty, an error of its own, yet the message is about the directory:
  // that is looked at before the list's content is judged.
  const Checked no_directory =
      check({platform::path_text(dir_ / "vazia.txt"), platform::path_text(dir_ / "nenhum")});
  EXPECT_EQ(no_directory.status, CHECK_NOT_MADE);
  EXPECT_TRUE(no_directory.err.starts_with("\nERRO: O diretório não existe: ")) << no_directory.err;
}

TEST_F(CheckRunTest, UnreadableFileIsReportedAndTheRestCheckedAsUser) {
  QUENVALE_SKIP_ON_WINDOWS("Unix permissions");
  QUENVALE_SKIP_AS_ROOT();
  // The rights need not be restored, since on Unix removing a file depends on the rights of its
  // folder and not on its own.
  fs::permissions(tree() / "sub" / "b.txt", fs::perms::none);
  expect_report("lista.txt", relative_list(),
                "ILEGÍVEL /sub/b.txt: " + testing::os_text("Permission denied (os error 13)", 5) +
                    "\nResumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 1 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, "
                    "0 LINHA\n",
                CHECK_FAILED);
}

TEST_F(CheckRunTest, UnlistableDirectoryIsReportedWithWhatItHidesAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  fs::permissions(tree() / "sub" / "deep", fs::perms::none);
  const std::string denied = testing::os_text("Permission denied (os error 13)", 5);
  // One closed folder gives two ILEGÍVEL: the listed file that cannot be reached, and the folder
  // itself, which might hide new files. The folder's line fails the check here because an entry of
  // the list lies in it.
  expect_report("lista.txt", relative_list(),
                "ILEGÍVEL /sub/deep/c.txt: " + denied + "\n" +
                    "ILEGÍVEL sub/deep: não foi possível listar: " + denied + "\n" +
                    "Resumo: 2 OK, 0 DIFERENTE, 0 AUSENTE, 2 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, "
                    "0 LINHA\n",
                CHECK_FAILED);
  // The rights come back before the test ends, because a folder that cannot be listed cannot be
  // emptied when the temporary directory is removed.
  fs::permissions(tree() / "sub" / "deep", fs::perms::owner_all);
}

TEST_F(CheckRunTest, UnlistableDirectoryIsNamedEscapedAsUser) {
  QUENVALE_SKIP_AS_ROOT();
  const fs::path hidden = tree() / "sub" / "x\x1b[2Jy";
  fs::create_directories(hidden);
  fs::permissions(hidden, fs::perms::none);
  write_file(dir_ / "lista.txt", relative_list());
  const Checked checked =
      check({platform::path_text(dir_ / "lista.txt"), platform::path_text(tree())});
  // Restored before the expectations, so the folder can be removed whatever they find.
  fs::permissions(hidden, fs::perms::owner_all);
  // The folder holds none of the list's entries: a warning.
  for (const std::string& text : {checked.out, checked.report}) {
    EXPECT_NE(text.find("AVISO sub/x\\x1b[2Jy: não foi possível listar: "), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

TEST_F(CheckRunTest, NamesShownWithReplacementCharactersMeetTheirFiles) {
  if (!testing::can_create_ill_formed_names()) GTEST_SKIP() << "no ill-formed names here";
  platform::NativeString name = testing::native("caf");
  // This unit is not valid text, so the name can be shown only with a replacement character. The
  // path is joined from native strings to carry the unit unchanged to the file system.
  name += testing::ill_formed_unit();
  name += testing::native(".txt");
  write_file(fs::path(tree().native() + platform::SEPARATOR + name), "a");
  const std::string list =
      relative_list() + line(SHA256_A, "SHA-256", "caf\xEF\xBF\xBD.txt");  // as Quenvale shows it
  // The file has the content of a.txt but must be found by its name. The fourth OK, with no file
  // missing, moved or new, shows that the replacement character in the list met the ill-formed
  // unit on disk.
  expect_report(
      "lista.txt", list,
      "Resumo: 4 OK, 0 DIFERENTE, 0 AUSENTE, 0 ILEGÍVEL, 0 FORA, 0 MOVIDO, 0 NOVO, 0 LINHA\n",
      CHECK_PASSED);
}

TEST_F(CheckRunTest, ReportGoesOnWhenItsFileCannotBeWrittenAsUser) {
  QUENVALE_SKIP_ON_WINDOWS("Unix permissions");
  QUENVALE_SKIP_AS_ROOT();
  fs::create_directories(dir_ / "ro");
  write_file(dir_ / "ro" / "lista.txt", relative_list());
  // Reading and entering the folder stay allowed, so the list can be opened, but no file can be
  // created in it.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const Checked checked =
      check({platform::path_text(dir_ / "ro" / "lista.txt"), platform::path_text(tree())});
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  EXPECT_EQ(checked.status, CHECK_PASSED);
  // The failure to write is told after the summary, in place of the line that names the report
  // file. It does not change the status, which speaks of the files checked.
  EXPECT_NE(checked.out.find(std::string(ALL_OK_3) + "Não foi possível gravar o relatório: "
                                                     "Falha ao criar "),
            std::string::npos)
      << checked.out;
}

}  // namespace
}  // namespace quenvale::verify
