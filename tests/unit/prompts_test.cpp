/*
 * Checks the console questions by scripting the user's input in a string stream, calling one
 * question and comparing both its result and the exact text it printed. Expected output is built
 * from the prompt constants and from helpers that repeat a question after its refusals, so one
 * extra or missing repetition fails a test just as a wrong answer does. The parsing and
 * line-reading functions are tested on their own first, then the questions. Path questions run
 * against real files, links and directories made under a temporary directory, and some tests also
 * change the home variable or the working directory, which belong to the whole process.
 */
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include "console/prompts.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;
using Messages = std::vector<std::string_view>;

constexpr std::string_view READ_FAILED = "Falha ao ler entrada do usuário.";
// Error messages run from the general one to its cause. Tests compare the whole list, so a changed
// order or an added message fails them.
const Messages INVALID_UTF8 = {READ_FAILED, "stream did not contain valid UTF-8"};
const Messages INPUT_ENDED = {READ_FAILED, "entrada padrão encerrada"};

constexpr std::string_view MODE_MENU =
    "\n"
    "Você quer calcular um hash de um arquivo ou de um diretório inteiro?\n"
    "1 - Arquivo\n"
    "2 - Diretório inteiro\n"
    "3 - Diretório inteiro recursivamente (inclui todas as pastas dentro do diretório)\n"
    "Escolha (1/2/3): ";
constexpr std::string_view MODE_REFUSED = "Opção inválida. Tente novamente.\n";

constexpr std::string_view ALGORITHM_MENU =
    "\nQual algoritmo?\n1 - MD5\n2 - SHA-1\n3 - SHA-224\n4 - SHA-256\n5 - SHA-384\n"
    "6 - SHA-512\n7 - SHA3-224\n8 - SHA3-256\n9 - SHA3-384\n10 - SHA3-512\n11 - BLAKE2b\n"
    "12 - BLAKE2s\n13 - BLAKE3\n14 - Algoritmos ao mesmo tempo\nEscolha (1..14): ";
// Given when the answer does not parse as a 32-bit number. An answer that parses but lies outside
// 1..14, such as 0 or 15, gets NOT_AN_OPTION instead.
constexpr std::string_view NOT_A_NUMBER = "Entrada inválida. Tente novamente.\n";
constexpr std::string_view NOT_AN_OPTION = "Opção inválida. Tente novamente.\n";
constexpr std::string_view SEVERAL_PROMPT =
    "Digite o número dos algoritmos separados por vírgula (ex: 4,13).\n> ";
constexpr std::string_view NOTHING_TYPED = "Você não digitou nada. Tente novamente.\n";
// Given when something was typed but the list parsed from it is empty, as for ",,,"; a blank
// answer gets NOTHING_TYPED.
constexpr std::string_view NONE_RECOGNISED =
    "Nenhum número válido foi reconhecido. Tente novamente.\n";

constexpr std::string_view RELATIVE_PROMPT =
    "Quer que seja mostrado o caminho relativo dos arquivos? (s/n) [s]: ";
constexpr std::string_view RELATIVE_REFUSED =
    "Resposta inválida. Digite 's' ou 'n' (Enter = 's').\n";

// Scripted standard input and captured standard output for one question.
struct Console {
  explicit Console(std::string input) : in(std::move(input)) {}
  std::istringstream in;
  std::ostringstream out;
};

// The whole text of a question asked again after each refusal message.
std::string asked_after(std::string_view question, const std::vector<std::string_view>& refusals) {
  // The question appears once more than there are refusals: two refusals give question, refusal,
  // question, refusal, question. An empty list gives the question alone.
  std::string text(question);
  for (const auto refusal : refusals) {
    text += refusal;
    text += question;
  }
  return text;
}

// The range applies to the value and not to the digit count, so "+0004294967295" passes with its
// 13 digits while 4294967296, one past the 32-bit maximum, does not. 4294967300 would turn into 4
// if it were cut to 32 bits. The parser does no trimming, so " 4" is refused here even though the
// questions accept it after read_answer has trimmed the line.
TEST(ParseMenuNumber, AcceptsOnlyPlusAndAsciiDigitsWithinThirtyTwoBits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"4", 4},
      {"01", 1},
      {"007", 7},
      {"+4", 4},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"+0004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"4294967300", std::nullopt},
      {"99999999999", std::nullopt},
      {"18446744073709551617", std::nullopt},  // wraps to 1 in 64 bits
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++4", std::nullopt},
      {"abc", std::nullopt},
      {"4a", std::nullopt},
      {"1.", std::nullopt},
      {"4 13", std::nullopt},
      {" 4", std::nullopt},
      {"\u0664", std::nullopt},  // ARABIC-INDIC DIGIT FOUR
      {"\uFF14", std::nullopt},  // FULLWIDTH DIGIT FOUR
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_number(c.text), c.number) << c.text;
}

// Items are split at commas only, trimmed, and dropped without an error when they are not
// algorithm numbers. In "4,x,99,+4,13," the x, the 99 and the empty last item vanish and +4
// repeats 4, which leaves 4 and 13. "4 13" and "4;13" are single invalid items. 14 is a menu
// choice and not an algorithm, so it is dropped as well.
TEST(ParseAlgorithmList, KeepsValidNumbersOnceInFirstAppearanceOrder) {
  struct Case {
    std::string_view text;
    std::vector<A> algorithms;
  } cases[] = {
      {"4,13", {A::Sha256, A::Blake3}},
      {"13, 4", {A::Blake3, A::Sha256}},
      {"4,x,99,+4,13,", {A::Sha256, A::Blake3}},
      {"4 13", {}},
      {"14", {}},
      {"6", {A::Sha512}},
      {"4,4,4", {A::Sha256}},
      {",,,", {}},
      {"   ", {}},
      {"", {}},
      {"-1", {}},
      {"abc", {}},
      {"0,14,2", {A::Sha1}},
      {"01,1,+1", {A::Md5}},
      {"\t1 ,\u00A02\u3000", {A::Md5, A::Sha1}},
      {"4;13", {}},
      {"13,12,11,10,9,8,7,6,5,4,3,2,1",
       {A::Blake3, A::Blake2s, A::Blake2b, A::Sha3_512, A::Sha3_384, A::Sha3_256, A::Sha3_224,
        A::Sha512, A::Sha384, A::Sha256, A::Sha224, A::Sha1, A::Md5}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_algorithm_list(c.text), c.algorithms) << c.text;
}

TEST(ReadAnswer, ReadsOneTrimmedLinePerCall) {
  std::istringstream in(" \t2 \r\n\r\ninterior  space\n\u00A0\u2003x\u3000\nlast");
  for (const std::string_view expected : {"2", "", "interior  space", "x", "last"}) {
    auto answer = read_answer(in, AtEndOfInput::Fail);
    // Stops the test before the dereference below, which needs a value.
    ASSERT_TRUE(answer.has_value()) << expected;
    EXPECT_EQ(*answer, expected);
  }
  // Then the input has ended.
  auto after_end = read_answer(in, AtEndOfInput::Fail);
  ASSERT_FALSE(after_end.has_value());
  EXPECT_EQ(after_end.error().messages(), INPUT_ENDED);
}

TEST(ReadAnswer, EndOfInputIsAnEmptyAnswerOnlyWhereAskedFor) {
  std::istringstream in("");
  // Both kinds of call alternate on the same ended stream, so the state left by one read must not
  // change what the next one reports.
  for (int i = 0; i < 3; ++i) {
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "");
    auto failed = read_answer(in, AtEndOfInput::Fail);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().messages(), INPUT_ENDED);
  }
  // An empty line is an answer, not the end of input.
  std::istringstream blank("\n");
  // Equality with a plain string holds only if the result has a value, so this also rules out the
  // end-of-input error.
  EXPECT_EQ(read_answer(blank, AtEndOfInput::Fail), std::string());
}

TEST(ReadAnswer, RefusesInvalidUtf8AndBrokenStreams) {
  // The cases are a byte that never occurs in UTF-8, a lead byte without its continuation, an
  // encoded surrogate (U+D800) and an overlong form of "/". The last one also has no line feed.
  // EmptyAnswer excuses only the end of input, so each must still fail.
  for (const std::string_view line : {"\xFF\n", "n\xC3\n", "\xED\xA0\x80\n", " \xC0\xAF "}) {
    // With parentheses in place of the braces this would declare a function named in.
    std::istringstream in{std::string(line)};
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    ASSERT_FALSE(answer.has_value()) << line;
    EXPECT_EQ(answer.error().messages(), INVALID_UTF8);
  }
  std::istringstream broken("1\n");
  // The text "1" is still in the buffer, but a stream in the bad state must be reported as a
  // failed read, neither as that answer nor as an empty one.
  broken.setstate(std::ios::badbit);
  auto answer = read_answer(broken, AtEndOfInput::EmptyAnswer);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), READ_FAILED);
  // Only the presence of a cause is checked, not its wording.
  EXPECT_EQ(answer.error().messages().size(), 2u);
}

TEST(PrintQuestion, WritesTextWithoutLineFeedAndSurvivesAFailedStream) {
  std::ostringstream out;
  print_question(out, "Escolha: ");
  EXPECT_EQ(out.str(), "Escolha: ");
  // The text printed while the stream is bad is lost, but "again" arrives without the test
  // clearing the state, so print_question has to clear it itself.
  out.setstate(std::ios::badbit);
  print_question(out, "lost");
  print_question(out, "again");
  EXPECT_EQ(out.str(), "Escolha: again");
}

TEST(AskInputMode, AcceptsExactlyOneTwoOrThree) {
  struct Case {
    std::string input;
    InputMode mode;
  } cases[] = {
      {"1\n", InputMode::File},
      {" 2 \n", InputMode::Directory},
      {"\t3\t\r\n", InputMode::Recursive},
      {"2", InputMode::Directory},
  };
  // The output must be a single menu, which shows that no refusal came before the accepted answer.
  for (auto& c : cases) {
    Console console(c.input);
    EXPECT_EQ(ask_input_mode(console.in, console.out), c.mode) << c.input;
    EXPECT_EQ(console.out.str(), MODE_MENU);
  }
}

TEST(AskInputMode, RepeatsTheWholeMenuAfterEachRefusal) {
  // Seven refusals come before the 2. "01" and "+2" are among them although parse_menu_number
  // accepts such forms, so this menu compares the trimmed text and not its numeric value.
  Console console("01\n+2\n1.\n\n4\num\n   \n2\n");
  EXPECT_EQ(ask_input_mode(console.in, console.out), InputMode::Directory);
  EXPECT_EQ(console.out.str(),
            asked_after(MODE_MENU, std::vector<std::string_view>(7, MODE_REFUSED)));
}

TEST(AskInputMode, FailsAtEndOfInputAndOnInvalidUtf8) {
  // The 9 is refused and the menu is printed again before the second read finds the end, so the
  // output holds two menus.
  Console ended("9\n");
  auto mode = ask_input_mode(ended.in, ended.out);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().messages(), INPUT_ENDED);
  EXPECT_EQ(ended.out.str(), asked_after(MODE_MENU, {MODE_REFUSED}));

  // The literal is split because a hex escape takes every hex digit that follows, and "\xFF1"
  // would be one escape. The valid second line must stay unused: bad encoding ends the question
  // instead of repeating it.
  Console garbled(
      "\xFF"
      "1\n1\n");
  mode = ask_input_mode(garbled.in, garbled.out);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), MODE_MENU);
}

// Gives each path test a fresh tree: a directory holding one file, a link to that file, a link to
// the directory, and a link whose target is missing. Nothing may be created under the name
// "missing", since several tests rely on its absence.
class AskInputPath : public ::testing::Test {
 protected:
  AskInputPath() {
    // The directory must exist before the file and the first link can be made in it.
    std::filesystem::create_directory(dir_);
    testing::write_file(file_, "x");
    // Where no link can be made, the link names are missing paths, refused alike.
    (void)testing::make_link(file_, dir_ / "file-link");
    (void)testing::make_link(dir_, temp_ / "dir-link", true);
    (void)testing::make_link(temp_ / "missing", temp_ / "broken-link");
  }

  // Must stay the first member: members are initialised in declaration order, dir_ is built from
  // temp_, and file_ from dir_.
  testing::ScopedTempDir temp_;
  const std::filesystem::path dir_ = temp_ / "dir";
  const std::filesystem::path file_ = dir_ / "a.txt";
};

constexpr std::string_view FILE_PROMPT = "Digite o caminho completo do arquivo: ";
constexpr std::string_view DIRECTORY_PROMPT = "Digite o caminho completo do diretório: ";
constexpr std::string_view PATH_EMPTY = "Caminho vazio. Tente novamente.\n";
constexpr std::string_view NOT_A_FILE = "O caminho não é um arquivo válido.\n";
constexpr std::string_view NOT_A_DIRECTORY = "O caminho não é um diretório válido.\n";

TEST_F(AskInputPath, FileModeRefusesEmptyMissingAndDirectoryPaths) {
  const std::string file = file_.string();
  const std::string missing = (temp_ / "missing").string();
  // Two blank answers, then a missing path plain and in single quotes, a directory, a link to a
  // directory and a broken link, which makes seven refusals. The tab, space and carriage return
  // around the last path must be trimmed.
  Console console("\n   \n" + missing + "\n'" + missing + "'\n" + dir_.string() + "\n" +
                  (temp_ / "dir-link").string() + "\n" + (temp_ / "broken-link").string() + "\n\t" +
                  file + " \r\n");
  EXPECT_EQ(ask_input_path(console.in, console.out, InputMode::File), file_);
  EXPECT_EQ(console.out.str(),
            asked_after(FILE_PROMPT, {PATH_EMPTY, PATH_EMPTY, NOT_A_FILE, NOT_A_FILE, NOT_A_FILE,
                                      NOT_A_FILE, NOT_A_FILE}));
}

// The pair of double quotes Explorer puts around a copied path, and file
// managers and terminals elsewhere, is dropped: on Windows always, since no
// name holds one; elsewhere where the path as typed names nothing. One pair
// only, and a quote left open is no quote.
TEST_F(AskInputPath, DoubleQuotesAroundThePathAreDropped) {
  const std::string quoted = "\"" + file_.string() + "\"";
  // The first line has three quotes before the path and two after it. Dropping one pair still
  // leaves quotes around the path, and five quotes in all cannot pair up, so it is refused. The
  // second line has exactly one pair and is taken.
  Console console("\"\"" + quoted + "\"\n" + quoted + "\n");
  EXPECT_EQ(ask_input_path(console.in, console.out, InputMode::File), file_);
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE}));
}

// The home directory that "~" stands for, set for the life of the object.
class ScopedHome {
 public:
  // Remembers the old value before replacing it; the destructor puts it back.
  explicit ScopedHome(const std::filesystem::path& home) {
#ifdef _WIN32
    // Large enough for the longest value Windows allows, so one call is enough and no size query
    // is needed.
    std::wstring saved(32768, L'\0');
    const DWORD length =
        ::GetEnvironmentVariableW(HOME_VARIABLE, saved.data(), static_cast<DWORD>(saved.size()));
    // On success the length excludes the terminator, and for a short buffer it is the size
    // required, hence the upper check. Zero leaves saved_ empty, and the destructor then removes
    // the variable.
    if (length > 0 && length < saved.size()) saved_ = saved.substr(0, length);
    ::SetEnvironmentVariableW(HOME_VARIABLE, home.c_str());
#else
    // The value is copied at once, since the setenv call below may invalidate the pointer.
    if (const char* saved = std::getenv(HOME_VARIABLE)) saved_ = saved;
    ::setenv(HOME_VARIABLE, home.c_str(), 1);
#endif
  }
  ~ScopedHome() {
#ifdef _WIN32
    ::SetEnvironmentVariableW(HOME_VARIABLE, saved_ ? saved_->c_str() : nullptr);
#else
    // A variable that was unset before is removed again, because unset and empty are different
    // states. On Windows the null value passed above does the same.
    if (saved_) {
      ::setenv(HOME_VARIABLE, saved_->c_str(), 1);
    } else {
      ::unsetenv(HOME_VARIABLE);
    }
#endif
  }
  // A copy would restore the variable a second time, possibly while another object still relies on
  // its own value.
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
#ifdef _WIN32
  static constexpr const wchar_t* HOME_VARIABLE = L"USERPROFILE";
  // Holds nothing when there was no value to bring back.
  std::optional<std::wstring> saved_;
#else
  static constexpr const char* HOME_VARIABLE = "HOME";
  std::optional<std::string> saved_;
#endif
};

// A path that names nothing as typed is taken as a file manager or a terminal
// pastes it, or as a shell reads it, where exactly one such reading names
// something.
TEST_F(AskInputPath, PastedAndShellFormsAreReadWhereTheTypedPathNamesNothing) {
  const std::filesystem::path home = temp_ / "home";
  std::filesystem::create_directories(home / "Fotos 2024");
  testing::write_file(home / "Fotos 2024" / "a b.txt", "x");
  testing::write_file(home / "it's.txt", "x");
  // Set before any question is asked, because "~" is read against this variable. As a local object
  // it is destroyed, and the variable restored, before the fixture's members go.
  const ScopedHome scoped_home(home);
  const std::filesystem::path spaced = home / "Fotos 2024" / "a b.txt";
  // Lets the "~" case use the platform's own separator, a backslash on Windows, while the
  // Recursive case uses "/" on each platform.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct Case {
    InputMode mode;
    std::string answer;
    // Paths are compared element by element, and a trailing separator adds an empty last element.
    // The "Fotos 2024/" case therefore also checks that the slash is kept.
    std::filesystem::path taken;
  };
  std::vector<Case> cases = {
      {InputMode::File, "'" + spaced.string() + "'", spaced},
      {InputMode::File, "\"" + spaced.string() + "\"", spaced},
      {InputMode::File, "~" + sep + "Fotos 2024" + sep + "a b.txt", spaced},
      {InputMode::Directory, "~", home},
      {InputMode::Recursive, "~/Fotos 2024", home.string() + "/Fotos 2024"},
  };
  // Backslash escapes can be read only where the backslash is not a separator. In the case with
  // it'\''s.txt the shell reading joins three pieces, a quoted part ending in "it", an escaped
  // quote and a quoted "s.txt", into it's.txt.
  if (!testing::ON_WINDOWS) {
    const std::string within = home.string() + "/";
    cases.insert(cases.end(),
                 {
                     {InputMode::File, within + "Fotos\\ 2024/a\\ b.txt", spaced},
                     {InputMode::File, "~/Fotos\\ 2024/a\\ b.txt", spaced},
                     // A terminal quotes a dropped name that holds a quote so.
                     {InputMode::File, "'" + within + "it'\\''s.txt'", home / "it's.txt"},
                     {InputMode::File, "~/\"it's.txt\"", home / "it's.txt"},
                     {InputMode::Directory, "'" + within + "Fotos 2024/' ", within + "Fotos 2024/"},
                 });
  }
  for (const Case& c : cases) {
    Console console(c.answer + "\n");
    EXPECT_EQ(ask_input_path(console.in, console.out, c.mode), c.taken) << c.answer;
    // One prompt and no refusal shows that the pasted form was accepted at once. Directory and
    // Recursive share the same prompt.
    EXPECT_EQ(console.out.str(), c.mode == InputMode::File ? FILE_PROMPT : DIRECTORY_PROMPT)
        << c.answer;
  }
}

// Whatever a name holds, a path that names something as typed is taken as
// typed; and where no reading, or more than one, names something, the answer
// names nothing.
TEST_F(AskInputPath, APathThatNamesSomethingAsTypedIsTakenAsTyped) {
  const std::filesystem::path home = temp_ / "home";
  std::filesystem::create_directories(home);
  testing::write_file(home / "q.txt", "");
  const ScopedHome scoped_home(home);
  // The names below are typed as relative paths, so they must resolve inside the temporary
  // directory where the files are created.
  const testing::ScopedWorkingDirectory working_directory(temp_.path());
  // Each odd name exists next to the name that its shell reading would give: 'q.txt' beside q.txt,
  // and a file named "~" although "~" also stands for the home directory. Choosing the wrong
  // reading would thus return a different existing path, and the comparison would catch it.
  std::vector<std::string> names = {"'q.txt'", "q.txt", "~"};
  if (!testing::ON_WINDOWS) names.insert(names.end(), {"a\\ b.txt", "a b.txt", "\"d\"", "d"});
  // All files are created before the first question, so that both candidates exist whichever name
  // is asked for first.
  for (const std::string& name : names) testing::write_file(temp_ / name, name);
  for (const std::string& name : names) {
    Console console(name + "\n");
    EXPECT_EQ(ask_input_path(console.in, console.out, InputMode::File), platform::Path(name));
    EXPECT_EQ(console.out.str(), FILE_PROMPT) << name;
  }

  // Two readings of "~/x\ y" name something: the home's "x\ y" and its "x y".
  if (testing::ON_WINDOWS) return;
  testing::write_file(home / "x\\ y", "");
  testing::write_file(home / "x y", "");
  // The first answer is refused as ambiguous, the second for its open quote and the third because
  // nothing has that name. The last has a single reading that names something, the file "x y" in
  // the home directory.
  Console console("~/x\\ y\n'unclosed\n'missing'\n~/x y\n");
  EXPECT_EQ(ask_input_path(console.in, console.out, InputMode::File), home / "x y");
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE, NOT_A_FILE, NOT_A_FILE}));
}

TEST_F(AskInputPath, FileModeFollowsLinks) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  const std::string link = (dir_ / "file-link").string();
  Console console(link + "\n");
  // The link's own path is expected back, not the path of its target.
  EXPECT_EQ(ask_input_path(console.in, console.out, InputMode::File), platform::Path(link));
  EXPECT_EQ(console.out.str(), FILE_PROMPT);
}

TEST_F(AskInputPath, DirectoryModesRefuseFilesAndMissingPaths) {
  // Where links can be made, a link to a file is refused and one to a
  // directory taken; elsewhere the directory itself is.
  const bool links = testing::links_supported();
  // The answers and the expected refusals are built side by side: each refused line added here
  // needs its message in the vector, in the same order.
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
  // Both modes must print the same prompt and refuse the same paths, so one script serves for the
  // two.
  for (const InputMode mode : {InputMode::Directory, InputMode::Recursive}) {
    Console console(answers);
    EXPECT_EQ(ask_input_path(console.in, console.out, mode), platform::Path(accepted));
    EXPECT_EQ(console.out.str(), asked_after(DIRECTORY_PROMPT, refusals));
  }
}

TEST_F(AskInputPath, RelativePathsAreTakenFromTheWorkingDirectoryAsTyped) {
  const testing::ScopedWorkingDirectory working_directory(temp_.path());
  // a.txt exists only inside dir, so the bare name is refused from the working directory.
  Console console("a.txt\ndir/./a.txt\n");
  const auto path = ask_input_path(console.in, console.out, InputMode::File);
  ASSERT_TRUE(path.has_value());
  // Comparing the native text is stricter than comparing paths, which would overlook a doubled
  // separator. The "./" must survive, so the path is not normalised.
  EXPECT_EQ(path->native(), testing::native("dir/./a.txt"));
  EXPECT_EQ(console.out.str(), asked_after(FILE_PROMPT, {NOT_A_FILE}));
}

TEST_F(AskInputPath, FailsAtEndOfInputAndOnInvalidUtf8) {
  Console ended("\n");
  auto path = ask_input_path(ended.in, ended.out, InputMode::Directory);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().messages(), INPUT_ENDED);
  EXPECT_EQ(ended.out.str(), asked_after(DIRECTORY_PROMPT, {PATH_EMPTY}));

  // Without its last byte this would name an existing directory. The error must end the question
  // and not become a refusal of the path.
  Console garbled(dir_.string() + "\xFF\n");
  path = ask_input_path(garbled.in, garbled.out, InputMode::Directory);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), DIRECTORY_PROMPT);
}

// A blank line means yes. "NÃO" must match "não", so ignoring case has to reach beyond the ASCII
// letters, and the unaccented spelling is accepted too.
TEST(AskShowRelative, AcceptsYesAndNoWordsInAnyCase) {
  struct Case {
    std::string input;
    bool yes;
  } cases[] = {
      {"\n", true},      {"s\n", true},    {"S\n", true},    {"sim\n", true},  {"SiM\n", true},
      {" s \r\n", true}, {"n\n", false},   {"N\n", false},   {"nao\n", false}, {"NAO\n", false},
      {"não\n", false},  {"Não\n", false}, {"NÃO\n", false}, {"\tn\t", false},
  };
  for (auto& c : cases) {
    Console console(c.input);
    EXPECT_EQ(ask_show_relative(console.in, console.out), c.yes) << c.input;
    EXPECT_EQ(console.out.str(), RELATIVE_PROMPT);
  }
}

TEST(AskShowRelative, RefusesOtherWordsAndTakesTheDefaultAtEndOfInput) {
  // The five answers are refused, the English "no" included, and then the input ends. Unlike the
  // mode, path and algorithm questions, this one takes the default there and returns true.
  Console console("yes\nno\nsi\nnã\nx\n");
  EXPECT_EQ(ask_show_relative(console.in, console.out), true);
  EXPECT_EQ(console.out.str(),
            asked_after(RELATIVE_PROMPT, std::vector<std::string_view>(5, RELATIVE_REFUSED)));

  // 0xE3 is "ã" in Latin-1, but in UTF-8 it opens a three-byte sequence that "o" cannot continue.
  Console garbled("n\xE3o\n");
  auto answer = ask_show_relative(garbled.in, garbled.out);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), RELATIVE_PROMPT);
}

// This menu goes by numeric value, so "01" and "+4" are accepted here although the mode menu
// refuses such forms.
TEST(AskAlgorithms, OneMenuNumberSelectsOneAlgorithm) {
  struct Case {
    std::string input;
    A algorithm;
  } cases[] = {
      {"1\n", A::Md5},          {"01\n", A::Md5}, {"+4\n", A::Sha256},
      {" 13\t\r\n", A::Blake3}, {"6", A::Sha512}, {"10\n", A::Sha3_512},
  };
  for (auto& c : cases) {
    Console console(c.input);
    EXPECT_EQ(ask_algorithms(console.in, console.out), std::vector<A>{c.algorithm}) << c.input;
    EXPECT_EQ(console.out.str(), ALGORITHM_MENU);
  }
}

TEST(AskAlgorithms, RepeatsTheWholeMenuAfterEachRefusal) {
  // The first five answers do not parse as 32-bit numbers, the empty one and 4294967296 included.
  // 0, 15 and 4294967295 do parse but are not on the menu, so the message changes after the fifth
  // refusal.
  Console console("abc\n-1\n\n99999999999\n4294967296\n0\n15\n4294967295\n2\n");
  EXPECT_EQ(ask_algorithms(console.in, console.out), std::vector<A>{A::Sha1});
  EXPECT_EQ(
      console.out.str(),
      asked_after(ALGORITHM_MENU, {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER,
                                   NOT_A_NUMBER, NOT_AN_OPTION, NOT_AN_OPTION, NOT_AN_OPTION}));
}

TEST(AskAlgorithms, SeveralAlgorithmsRepeatOnlyTheirOwnPrompt) {
  // 14 opens the second prompt, and from then on only that prompt is repeated. Two blank lines get
  // one message; ",,,", "4 13" and a second "14" get the other. The last line keeps 13 and 4 in
  // typed order, without the repeated 13 and the x.
  Console console("14\r\n\n   \n,,,\n4 13\n14\n\t13, 4,13,x \r\n");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ask_algorithms(console.in, console.out), (std::vector<A>{A::Blake3, A::Sha256}));
  EXPECT_EQ(console.out.str(),
            std::string(ALGORITHM_MENU) +
                asked_after(SEVERAL_PROMPT, {NOTHING_TYPED, NOTHING_TYPED, NONE_RECOGNISED,
                                             NONE_RECOGNISED, NONE_RECOGNISED}));

  Console repeated("+14\n4,4,4\n");
  EXPECT_EQ(ask_algorithms(repeated.in, repeated.out), std::vector<A>{A::Sha256});
  EXPECT_EQ(repeated.out.str(), std::string(ALGORITHM_MENU) + std::string(SEVERAL_PROMPT));
}

TEST(AskAlgorithms, FailsAtEndOfInputAndOnInvalidUtf8AtEitherPrompt) {
  struct Case {
    std::string input;
    Messages error;
    // The exact output shows which prompt the failure happened at, and that nothing was printed
    // after it.
    std::string output;
  } cases[] = {
      {"", INPUT_ENDED, std::string(ALGORITHM_MENU)},
      {"15\n", INPUT_ENDED, asked_after(ALGORITHM_MENU, {NOT_AN_OPTION})},
      {"14\n", INPUT_ENDED, std::string(ALGORITHM_MENU) + std::string(SEVERAL_PROMPT)},
      {"14\n\n", INPUT_ENDED,
       std::string(ALGORITHM_MENU) + asked_after(SEVERAL_PROMPT, {NOTHING_TYPED})},
      {"4\xFF\n", INVALID_UTF8, std::string(ALGORITHM_MENU)},
      {"14\n4,\xFF\n", INVALID_UTF8, std::string(ALGORITHM_MENU) + std::string(SEVERAL_PROMPT)},
  };
  for (auto& c : cases) {
    Console console(c.input);
    auto algorithms = ask_algorithms(console.in, console.out);
    ASSERT_FALSE(algorithms.has_value()) << c.input;
    EXPECT_EQ(algorithms.error().messages(), c.error) << c.input;
    EXPECT_EQ(console.out.str(), c.output) << c.input;
  }
}

std::string store_prompt(std::string_view estimate) {
  // The estimate is passed in as text, so the expected output repeats none of the arithmetic under
  // test.
  return std::string(
             "\n"
             "Onde deseja guardar os resultados temporários durante o cálculo?\n"
             "1 - RAM (padrão, mais rápido)\n"
             "2 - %TEMP% (recomendado para muitos arquivos e/ou muitos algoritmos)\n"
             "\n"
             "Estimativa desta execução: ") +
         std::string(estimate) +
         " registros (arquivos x algoritmos).\n"
         "Dica para computador com 8GB de RAM:\n"
         " - Milhares de arquivos normalmente não travam em RAM.\n"
         " - Acima de 200.000 registros, prefira %TEMP% (diretório de arquivos temporários) "
         "para reduzir risco de travamento.\n"
         "Escolha (1/2) [1]: ";
}

TEST(AskStoreKind, AnswersAndTheRepeatedPrompt) {
  const std::string invalid = "Opção inválida. Tente novamente.\n";
  struct Case {
    std::string input;
    StoreKind kind;
    // How often the prompt is printed in all, which is one more than the number of refused
    // answers.
    int prompts;
  } cases[] = {
      {"", StoreKind::Ram, 1},
      {"\n", StoreKind::Ram, 1},
      {"1\n", StoreKind::Ram, 1},
      {"2\n", StoreKind::Temp, 1},
      {"  2 \t\n", StoreKind::Temp, 1},
      {"2", StoreKind::Temp, 1},
      {"2x\n01\nram\n3\n2\n", StoreKind::Temp, 5},
      {"2x\n", StoreKind::Ram, 2},  // end of input after a wrong answer
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    // 3 files times 2 algorithms give the estimate of 6 expected in each prompt.
    auto kind = ask_store_kind(in, out, 3, 2);
    ASSERT_TRUE(kind) << c.input;
    EXPECT_EQ(*kind, c.kind) << c.input;
    std::string expected = store_prompt("6");
    // Starts at 1 because the first prompt is already in the text; five prompts add four refusals.
    for (int i = 1; i < c.prompts; ++i) expected += invalid + store_prompt("6");
    EXPECT_EQ(out.str(), expected) << c.input;
  }
}

TEST(AskStoreKind, AFailedReadIsReturned) {
  std::istringstream in("2\n");
  // The end of the input selects RAM, but a broken stream must not fall back to that default.
  in.setstate(std::ios::badbit);
  std::ostringstream out;
  auto kind = ask_store_kind(in, out, 1, 1);
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "Falha ao ler entrada do usuário.");
  EXPECT_EQ(out.str(), store_prompt("1"));
}

TEST(AskStoreKind, EstimateIsTheSaturatingProduct) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    // Half the maximum plus one is 2^63, and twice that is 2^64, which would wrap to 0; 2^32 times
    // 2^32 gives the same. Both must stop at 2^64 - 1, a value that the maximum times 1 reaches
    // without overflowing.
    std::uint64_t files, algorithms;
    std::string estimate;
  } cases[] = {
      {1, 1, "1"},
      {50000, 13, "650000"},
      {0, 13, "0"},
      {max, 1, "18446744073709551615"},
      {max / 2 + 1, 2, "18446744073709551615"},
      {4294967296, 4294967296, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    std::istringstream in("1\n");
    std::ostringstream out;
    ASSERT_TRUE(ask_store_kind(in, out, c.files, c.algorithms));
    EXPECT_EQ(out.str(), store_prompt(c.estimate));
  }
}

}  // namespace
}  // namespace quenvale
