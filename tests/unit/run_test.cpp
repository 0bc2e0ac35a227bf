// Whole runs driven from string streams: every mode, both stores, and each
// way a run ends early. The digests are published values (coreutils and
// b3sum agree), so the driver is checked against more than itself.

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/run.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::path_text;
using testing::ScopedTempDir;
using testing::write_file;

using namespace testing::digests;

// The file-name form of the clock value that march_third_2025 returns, 3 March 2025 at 09:05:07,
// with month, day and time padded to two digits. The run gets that clock, so the names of its
// checksum files are known in advance.
constexpr std::string_view STAMP = "20250303_090507";
// Found in the output, it shows that a run got as far as choosing a store; the cases below use it
// to tell where a run stopped.
constexpr std::string_view STORE_QUESTION = "Escolha (1/2) [1]: ";
// The leading newline is part of the match. A completed run has to end with exactly this text, and
// a failed one may not contain it anywhere.
constexpr std::string_view DONE = "\nConcluído.\n";

// in/a.txt, in/b.txt, in/sub/c.txt; an empty directory; a temporary directory
// of the run's own; a directory for output.
class RunTest : public ::testing::Test {
 protected:
  // Each file holds the one letter it is named after, which is what the digest constants ending in
  // _A, _B and _C are of. The fixture is built anew for each TEST_F, but the cases inside one test
  // share a single tree.
  RunTest() {
    fs::create_directories(dir_ / "in" / "sub");
    write_file(dir_ / "in" / "a.txt", "a");
    write_file(dir_ / "in" / "b.txt", "b");
    write_file(dir_ / "in" / "sub" / "c.txt", "c");
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "temp");
    fs::create_directories(dir_ / "out");
  }

  fs::path path(std::string_view relative) const { return dir_ / relative; }
  // The path as a user would type it; the same text form appears in the expected error messages.
  std::string typed(std::string_view relative) const { return path_text(path(relative)); }

  struct Outcome {
    std::string out;
    std::optional<std::string> error;  // the rendered chain
  };

  // Each line of `answers` replies to one question, and the input ends when the lines run out. The
  // output is returned on failure too, so a test can see where the run stopped.
  Outcome run_with(std::string answers) {
    std::istringstream in(std::move(answers));
    std::ostringstream out;
    const RunSystem system{DrawTarget::hidden(), dir_ / "temp", testing::march_third_2025,
                           DrawTarget::hidden()};
    const Status status = run(in, out, system);
    return {out.str(), status ? std::nullopt : std::optional(status.error().render())};
  }

  // Gives "(missing)" instead of failing when there is no such file, so one string comparison
  // serves both for expected content and for expected absence.
  std::string checksum_file(std::string_view directory, std::string_view extension) const {
    const fs::path file =
        dir_ / directory / ("checksum_" + std::string(STAMP) + "." + std::string(extension));
    return fs::exists(file) ? testing::read_file(file) : "(missing)";
  }

 private:
  ScopedTempDir dir_;
};

// Turns each '|' into the separator and ends every row with a newline: "x|MD5|a.txt" with ','
// becomes "x,MD5,a.txt\n". Nothing is escaped, so a '|' inside a field would be replaced as well.
std::string lines(std::initializer_list<std::string_view> rows, char separator) {
  std::string text;
  for (std::string_view row : rows) {
    std::string line(row);
    for (char& c : line) {
      if (c == '|') c = separator;
    }
    text += line + "\n";
  }
  return text;
}

std::string text_records(std::initializer_list<std::string_view> rows) { return lines(rows, ' '); }
std::string csv_records(std::initializer_list<std::string_view> rows) { return lines(rows, ','); }

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  return std::string(a) + "|" + std::string(b) + "|" + std::string(c);
}

// All cases run in one tree, one after another, and each has to leave it as it found it.
TEST_F(RunTest, CompletedRunsOfEveryModeAndStore) {
  struct Case {
    std::string name;
    // One line per question, an empty line taking the default. In the second case: mode 3, the
    // directory, relative paths by default, 14 to give a list of algorithms, the list "4,1", the
    // input directory as output by default, and store 2, the temporary file.
    std::string answers;
    std::string output_directory;
    // A file's records stay together, in the order its algorithms were typed: "4,1" puts SHA-256
    // before MD5 for a.txt, then again for b.txt.
    std::vector<std::string> records;  // hash|algorithm|display, in file order
    // Whether the output should carry the "Leitura+hash: " line. The check compares for equality,
    // so the line must also be absent from the other modes.
    bool single_file;
  } cases[] = {
      {"directory, memory",
       "2\n" + typed("in") + "\n1\n\n\n",
       "in",
       {joined(MD5_A, "MD5", "a.txt"), joined(MD5_B, "MD5", "b.txt")},
       false},
      {"recursive with relative paths, two algorithms, temporary file",
       "3\n" + typed("in") + "\n\n14\n4,1\n\n2\n",
       "in",
       {joined(SHA256_A, "SHA-256", "a.txt"), joined(MD5_A, "MD5", "a.txt"),
        joined(SHA256_B, "SHA-256", "b.txt"), joined(MD5_B, "MD5", "b.txt"),
        joined(SHA256_C, "SHA-256", "/sub/c.txt"), joined(MD5_C, "MD5", "/sub/c.txt")},
       false},
      {"recursive with names only, into another directory",
       "3\n" + typed("in") + "\nn\n1\n" + typed("out") + "\n1\n",
       "out",
       {joined(MD5_A, "MD5", "a.txt"), joined(MD5_B, "MD5", "b.txt"),
        joined(MD5_C, "MD5", "c.txt")},
       false},
      // The display paths rest on the input, wherever the files go.
      {"recursive with relative paths, into another directory",
       "3\n" + typed("in") + "\n\n1\n" + typed("out") + "\n1\n",
       "out",
       {joined(MD5_A, "MD5", "a.txt"), joined(MD5_B, "MD5", "b.txt"),
        joined(MD5_C, "MD5", "/sub/c.txt")},
       false},
      {"one file, temporary file",
       "1\n" + typed("in/a.txt") + "\n13\n\n2\n",
       "in",
       {joined(BLAKE3_A, "BLAKE3", "a.txt")},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_with(c.answers);
    // The message is evaluated only when the assertion fails, which is exactly when `error` holds
    // a value to dereference.
    ASSERT_FALSE(outcome.error) << *outcome.error << "\n" << outcome.out;
    EXPECT_TRUE(outcome.out.ends_with(DONE)) << outcome.out;
    EXPECT_NE(outcome.out.find(STORE_QUESTION), std::string::npos);
    EXPECT_EQ(outcome.out.find("Leitura+hash: ") != std::string::npos, c.single_file);
    std::string text, csv;
    // Both expected files come from the same records, so they can differ in the separator alone.
    for (const std::string& record : c.records) {
      text += text_records({record});
      csv += csv_records({record});
    }
    EXPECT_EQ(checksum_file(c.output_directory, "txt"), text);
    EXPECT_EQ(checksum_file(c.output_directory, "csv"), csv);
    // The temporary store's file may not outlive the run.
    EXPECT_FALSE(fs::exists(path("temp/quenvale_temporario.json")));
    // The stamp is the same for every case. Files left in "in" could be listed as input by the
    // next case, and files left in "out" could pass for the output of the next one.
    fs::remove(path(c.output_directory) / ("checksum_" + std::string(STAMP) + ".txt"));
    fs::remove(path(c.output_directory) / ("checksum_" + std::string(STAMP) + ".csv"));
  }
}

// The answers stop after the output directory. If the store question were asked after all, the run
// would meet the end of its input and report an error.
TEST_F(RunTest, EmptyListingEndsWithoutStoreQuestionOrFiles) {
  const Outcome outcome = run_with("2\n" + typed("empty") + "\n1\n\n");
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(
      outcome.out.ends_with("Diretório de saída: Nenhum arquivo encontrado para processar.\n"))
      << outcome.out;
  EXPECT_EQ(outcome.out.find(STORE_QUESTION), std::string::npos);
  // The output directory defaulted to the input, so a checksum file written by mistake would show
  // up here.
  EXPECT_TRUE(fs::is_empty(path("empty")));
}

// Each way a run ends early: the error is the run's result, the output stops
// where the run stopped, and no checksum file is left unless writing began.
TEST_F(RunTest, RunsThatEndEarlyReportTheirError) {
  // The name the text checksum file would get in "out". A directory made there lets the run go
  // through hashing and fail only when it writes its results.
  const fs::path taken = path("out") / ("checksum_" + std::string(STAMP) + ".txt");
  struct Case {
    std::string name;
    // Called just before the case's own run, not when the table is built. What it creates stays
    // for later cases, so their order matters: once in/z/link exists, any recursive run over "in"
    // would fail on it.
    std::function<void()> stage;
    std::string answers;
    // The whole rendered chain, outer message first, then its cause after ": ".
    std::string error;
    bool reaches_store_question;
  };
  // A vector, because the cases that need POSIX links and sockets are appended below.
  std::vector<Case> cases = {
      {"input ends at the first question", [] {}, "",
       "Falha ao ler entrada do usuário.: entrada padrão encerrada", false},
      {"a checksum file's name is taken by a directory", [&] { fs::create_directories(taken); },
       "2\n" + typed("in") + "\n1\n" + typed("out") + "\n\n",
       "Falha ao finalizar gravação dos arquivos de saída.: Falha ao escrever " + path_text(taken) +
           ": " + testing::os_text("Is a directory (os error 21)", 5),
       true},
      {"the store question's answer is not UTF-8, while the batch runs", [] {},
       "2\n" + typed("in") + "\n1\n\n\xff\n",
       "Falha ao ler entrada do usuário.: stream did not contain valid UTF-8", true},
  };
#ifndef _WIN32
  // Hashing has begun on the first directory's files when a directory below
  // fails: the listing's error is the run's.
  cases.push_back(
      {"a listing error below files already being hashed",
       [&] {
         // The target's name of 300 characters is over the 255 that Linux allows for one name.
         // Creating the link succeeds, since its target is not looked up then; following it fails.
         fs::create_directories(path("in/z"));
         fs::create_symlink("/" + std::string(300, 'n'), path("in/z/link"));
       },
       "3\n" + typed("in") + "\n\n1\n\n",
       "Falha ao ler diretório: " + typed("in/z") + ": File name too long (os error 36)", false});
  // A link whose target no system can look up: the entry exists but cannot be
  // examined, which ends the listing.
  cases.push_back({"a listing error",
                   [&] {
                     // The same kind of link directly in the directory given to mode 2. The
                     // expected text names no path here, unlike the recursive case above.
                     fs::create_directories(path("bad"));
                     fs::create_symlink("/" + std::string(300, 'n'), path("bad/link"));
                   },
                   "2\n" + typed("bad") + "\n1\n\n",
                   "Falha ao ler diretório.: File name too long (os error 36)", false});
  // A socket passes the file question (it is no directory) but cannot be opened.
  cases.push_back(
      {"a hashing error",
       [&] {
         // Binding creates the entry in the file system, and closing the descriptor leaves it
         // there for the run to find.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string where = path("sock").string();
         // Strictly less, so that the zeroed array keeps a terminating null after the copied path.
         ASSERT_LT(where.size(), sizeof address.sun_path);
         where.copy(address.sun_path, where.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "1\n" + typed("sock") + "\n1\n\n\n",
       "Não foi possível abrir o arquivo.: No such device or address (os error 6)", true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.stage();
    const Outcome outcome = run_with(c.answers);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, c.error);
    EXPECT_EQ(outcome.out.find(STORE_QUESTION) != std::string::npos, c.reaches_store_question);
    EXPECT_EQ(outcome.out.find(DONE), std::string::npos);
    // Cases whose output goes to "in" stop before any writing; the one that fails while writing
    // sends its files to "out".
    EXPECT_EQ(checksum_file("in", "txt"), "(missing)");
    EXPECT_EQ(checksum_file("in", "csv"), "(missing)");
  }
}

}  // namespace
}  // namespace quenvale
