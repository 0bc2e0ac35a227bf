#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "dialogue/path_question.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using testing::asked_after;
using testing::Console;
using testing::INPUT_ENDED;
using testing::INVALID_UTF8;

class AskPath : public ::testing::Test {
 protected:
  AskPath() {
    std::filesystem::create_directory(dir_);
    testing::write_file(file_, "x");
    // Where no link can be made, the link names are missing paths, refused alike.
    (void)testing::make_link(file_, dir_ / "file-link");
    (void)testing::make_link(dir_, temp_ / "dir-link", true);
    (void)testing::make_link(temp_ / "missing", temp_ / "broken-link");
  }

  testing::ScopedTempDir temp_;
  const std::filesystem::path dir_ = temp_ / "dir";
  const std::filesystem::path file_ = dir_ / "a.txt";
};

constexpr std::string_view FILE_PROMPT = "Arquivo: ";
constexpr std::string_view DIRECTORY_PROMPT = "Diretório: ";

// The question for a file or a directory, as Quenvale asks for its input.
Result<platform::Path> ask(Console& console, PathWanted wanted) {
  return ask_path(console.in, console.out,
                  wanted == PathWanted::Directory ? DIRECTORY_PROMPT : FILE_PROMPT, wanted);
}
constexpr std::string_view PATH_EMPTY = "Caminho vazio. Tente novamente.\n";
constexpr std::string_view NOT_A_FILE = "O caminho não é um arquivo válido.\n";
constexpr std::string_view NOT_A_DIRECTORY = "O caminho não é um diretório válido.\n";

TEST_F(AskPath, AFileIsRefusedEmptyMissingOrADirectory) {
  const std::string file = file_.string();
  const std::string missing = (temp_ / "missing").string();
  Console console("\n   \n" + missing + "\n'" + missing + "'\n" + dir_.string() + "\n" +
                  (temp_ / "dir-link").string() + "\n" + (temp_ / "broken-link").string() + "\n\t" +
                  file + " \r\n");
  EXPECT_EQ(ask(console, PathWanted::NotADirectory), file_);
  EXPECT_EQ(console.out.str(),
            asked_after(FILE_PROMPT, {PATH_EMPTY, PATH_EMPTY, NOT_A_FILE, NOT_A_FILE, NOT_A_FILE,
                                      NOT_A_FILE, NOT_A_FILE}));
}

// The pair of double quotes Explorer puts around a copied path, and file
// managers and terminals elsewhere, is dropped: on Windows always, since no
// name holds one; elsewhere where the path as typed names nothing. One pair
// only, and a quote left open is no quote.
TEST_F(AskPath, DoubleQuotesAroundThePathAreDropped) {
  const std::string quoted = "\"" + file_.string() + "\"";
  Console console("\"\"" + quoted + "\"\n" + quoted + "\n");
  EXPECT_EQ(ask(console, PathWanted::NotADirectory), file_);
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE}));
}

// The home directory that "~" stands for, set for the life of the object.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home) {
#ifdef _WIN32
    std::wstring saved(32768, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(HOME_VARIABLE, saved.data(), static_cast<DWORD>(saved.size()));
    if (length > 0 && length < saved.size()) saved_ = saved.substr(0, length);
    ::SetEnvironmentVariableW(HOME_VARIABLE, home.c_str());
#else
    if (const char* saved = std::getenv(HOME_VARIABLE)) saved_ = saved;
    ::setenv(HOME_VARIABLE, home.c_str(), 1);
#endif
  }
  ~ScopedHome() {
#ifdef _WIN32
    ::SetEnvironmentVariableW(HOME_VARIABLE, saved_ ? saved_->c_str() : nullptr);
#else
    if (saved_) {
      ::setenv(HOME_VARIABLE, saved_->c_str(), 1);
    } else {
      ::unsetenv(HOME_VARIABLE);
    }
#endif
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
#ifdef _WIN32
  static constexpr const wchar_t* HOME_VARIABLE = L"USERPROFILE";
  std::optional<std::wstring> saved_;
#else
  static constexpr const char* HOME_VARIABLE = "HOME";
  std::optional<std::string> saved_;
#endif
};

// A path that names nothing as typed is taken as a file manager or a terminal
// pastes it, or as a shell reads it, where exactly one such reading names
// something.
TEST_F(AskPath, PastedAndShellFormsAreReadWhereTheTypedPathNamesNothing) {
  const std::filesystem::path home = temp_ / "home";
  std::filesystem::create_directories(home / "Fotos 2024");
  testing::write_file(home / "Fotos 2024" / "a b.txt", "x");
  testing::write_file(home / "it's.txt", "x");
  const ScopedHome scoped_home(home);
  const std::filesystem::path spaced = home / "Fotos 2024" / "a b.txt";
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct Case {
    PathWanted wanted;
    std::string answer;
    std::filesystem::path taken;
  };
  std::vector<Case> cases = {
      {PathWanted::NotADirectory, "'" + spaced.string() + "'", spaced},
      {PathWanted::NotADirectory, "\"" + spaced.string() + "\"", spaced},
      {PathWanted::NotADirectory, "~" + sep + "Fotos 2024" + sep + "a b.txt", spaced},
      {PathWanted::Directory, "~", home},
      {PathWanted::Directory, "~/Fotos 2024", home.string() + "/Fotos 2024"},
  };
  if (!testing::ON_WINDOWS) {
    const std::string within = home.string() + "/";
    cases.insert(
        cases.end(),
        {
            {PathWanted::NotADirectory, within + "Fotos\\ 2024/a\\ b.txt", spaced},
            {PathWanted::NotADirectory, "~/Fotos\\ 2024/a\\ b.txt", spaced},
            // A terminal quotes a dropped name that holds a quote so.
            {PathWanted::NotADirectory, "'" + within + "it'\\''s.txt'", home / "it's.txt"},
            {PathWanted::NotADirectory, "~/\"it's.txt\"", home / "it's.txt"},
            {PathWanted::Directory, "'" + within + "Fotos 2024/' ", within + "Fotos 2024/"},
        });
  }
  for (const Case& c : cases) {
    Console console(c.answer + "\n");
    EXPECT_EQ(ask(console, c.wanted), c.taken) << c.answer;
    EXPECT_EQ(console.out.str(), c.wanted == PathWanted::Directory ? DIRECTORY_PROMPT : FILE_PROMPT)
        << c.answer;
  }
}

// Whatever a name holds, a path that names something as typed is taken as
// typed; and where no reading, or more than one, names something, the answer
// names nothing.
TEST_F(AskPath, APathThatNamesSomethingAsTypedIsTakenAsTyped) {
  const std::filesystem::path home = temp_ / "home";
  std::filesystem::create_directories(home);
  testing::write_file(home / "q.txt", "");
  const ScopedHome scoped_home(home);
  const testing::ScopedWorkingDirectory working_directory(temp_.path());
  std::vector<std::string> names = {"'q.txt'", "q.txt", "~"};
  if (!testing::ON_WINDOWS) names.insert(names.end(), {"a\\ b.txt", "a b.txt", "\"d\"", "d"});
  for (const std::string& name : names) testing::write_file(temp_ / name, name);
  for (const std::string& name : names) {
    Console console(name + "\n");
    EXPECT_EQ(ask(console, PathWanted::NotADirectory), platform::Path(name));
    EXPECT_EQ(console.out.str(), FILE_PROMPT) << name;
  }

  // Two readings of "~/x\ y" name something: the home's "x\ y" and its "x y".
  if (testing::ON_WINDOWS) return;
  testing::write_file(home / "x\\ y", "");
  testing::write_file(home / "x y", "");
  Console console("~/x\\ y\n'unclosed\n'missing'\n~/x y\n");
  EXPECT_EQ(ask(console, PathWanted::NotADirectory), home / "x y");
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE, NOT_A_FILE, NOT_A_FILE}));
}

TEST_F(AskPath, AFileIsReachedThroughLinks) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  const std::string link = (dir_ / "file-link").string();
  Console console(link + "\n");
  EXPECT_EQ(ask(console, PathWanted::NotADirectory), platform::Path(link));
  EXPECT_EQ(console.out.str(), FILE_PROMPT);
}

TEST_F(AskPath, ADirectoryIsRefusedAFileOrMissing) {
  // Where links can be made, a link to a file is refused and one to a
  // directory taken; elsewhere the directory itself is.
  const bool links = testing::links_supported();
  std::string answers = "\n" + file_.string() + "\n";
  std::vector<std::string_view> refusals = {PATH_EMPTY, NOT_A_DIRECTORY};
  if (links) {
    answers += (dir_ / "file-link").string() + "\n";
    refusals.push_back(NOT_A_DIRECTORY);
  }
  answers += (temp_ / "missing").string() + "\n'" + (temp_ / "missing").string() + "'\n";
  refusals.insert(refusals.end(), {NOT_A_DIRECTORY, NOT_A_DIRECTORY});
  const std::string accepted = links ? (temp_ / "dir-link").string() : dir_.string();
  answers += accepted + "\n";
  Console console(answers);
  EXPECT_EQ(ask(console, PathWanted::Directory), platform::Path(accepted));
  EXPECT_EQ(console.out.str(), asked_after(DIRECTORY_PROMPT, refusals));
}

TEST_F(AskPath, RelativePathsAreTakenFromTheWorkingDirectoryAsTyped) {
  const testing::ScopedWorkingDirectory working_directory(temp_.path());
  Console console("a.txt\ndir/./a.txt\n");
  const auto path = ask(console, PathWanted::NotADirectory);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->native(), testing::native("dir/./a.txt"));
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE}));
}

TEST_F(AskPath, FailsAtEndOfInputAndOnInvalidUtf8) {
  Console ended("\n");
  auto path = ask(ended, PathWanted::Directory);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().messages(), INPUT_ENDED);
  EXPECT_EQ(ended.out.str(), asked_after(DIRECTORY_PROMPT, {PATH_EMPTY}));

  Console garbled(dir_.string() + "\xFF\n");
  path = ask(garbled, PathWanted::Directory);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), DIRECTORY_PROMPT);
}

#ifndef _WIN32
// The list the checker asks for is a regular file, which a FIFO or a device
// is not; anything a file can be read from passes where no more is asked.
TEST_F(AskPath, ARegularFileIsNoDeviceNorFifo) {
  const std::filesystem::path fifo = temp_ / "fila";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& other : {fifo, std::filesystem::path("/dev/null")}) {
    Console regular(other.string() + "\n" + dir_.string() + "\n" + file_.string() + "\n");
    EXPECT_EQ(ask_path(regular.in, regular.out, FILE_PROMPT, PathWanted::RegularFile), file_);
    EXPECT_EQ(regular.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE, NOT_A_FILE}));
    Console readable(other.string() + "\n");
    EXPECT_EQ(ask(readable, PathWanted::NotADirectory), other);
  }
}
#endif

// Where the question has a default, Enter and the end of input take it; an
// answer that names nothing is still refused.
TEST_F(AskPath, EnterOrTheEndOfInputTakesTheDefaultWhereThereIsOne) {
  const platform::Path fallback = dir_;
  for (const std::string_view input : {"\n", "", "   \r\n"}) {
    Console console{std::string(input)};
    EXPECT_EQ(ask_path(console.in, console.out, DIRECTORY_PROMPT, PathWanted::Directory, &fallback),
              fallback);
    EXPECT_EQ(console.out.str(), DIRECTORY_PROMPT);
  }
  Console console((temp_ / "missing").string() + "\n");
  EXPECT_EQ(ask_path(console.in, console.out, DIRECTORY_PROMPT, PathWanted::Directory, &fallback),
            fallback);
  EXPECT_EQ(console.out.str(), asked_after(DIRECTORY_PROMPT, {NOT_A_DIRECTORY}));
}

}  // namespace
}  // namespace quenvale
