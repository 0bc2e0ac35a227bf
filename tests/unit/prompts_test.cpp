/*
 * Checks the console questions by feeding typed lines to each one and comparing both the returned
 * answer and the complete text it printed. The prompt constants are the expected output and are
 * matched exactly, so a change of one space or line break in the program's wording has to be
 * repeated here. A refused line leads to a message and the question again, and asked_after builds
 * that expected sequence from a prompt and its refusals in order. The questions differ at end of
 * input: mode and algorithm questions fail, while the relative path and storage questions fall
 * back to their default.
 */
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "console/prompts.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;
using Messages = std::vector<std::string_view>;

using testing::asked_after;
using testing::Console;
using testing::INPUT_ENDED;
using testing::INVALID_UTF8;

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
// Told apart from the next message by parsing: this one answers text that cannot be read as a
// number, the next a number outside 1..14.
constexpr std::string_view NOT_A_NUMBER = "Entrada inválida. Tente novamente.\n";
constexpr std::string_view NOT_AN_OPTION = "Opção inválida. Tente novamente.\n";
constexpr std::string_view SEVERAL_PROMPT =
    "Digite o número dos algoritmos separados por vírgula (ex: 4,13).\n> ";
constexpr std::string_view NOTHING_TYPED = "Você não digitou nada. Tente novamente.\n";
constexpr std::string_view NONE_RECOGNISED =
    "Nenhum número válido foi reconhecido. Tente novamente.\n";

constexpr std::string_view RELATIVE_PROMPT =
    "Quer que seja mostrado o caminho relativo dos arquivos? (s/n) [s]: ";
constexpr std::string_view RELATIVE_REFUSED =
    "Resposta inválida. Digite 's' ou 'n' (Enter = 's').\n";

// The comma is the one separator, and a piece that is no algorithm number is dropped without
// spoiling its neighbours. In "4,x,99,+4,13," the 4 gives SHA-256, x and 99 are dropped, +4
// repeats SHA-256, 13 gives BLAKE3 and the empty last piece adds nothing. "4 13" is a single
// piece, hence no number at all. 14 is dropped too, being the menu's entry for several algorithms
// and not an algorithm.
TEST(ParseAlgorithmList, KeepsValidNumbersOnceInFirstAppearanceOrder) {
  struct Case {
    // White space around a piece includes the Unicode kind: one case surrounds the 2 with a
    // no-break space and an ideographic space.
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

// Blanks, tabs and a carriage return around the digit are ignored, and a last line without a line
// break still counts as an answer.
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
  for (auto& c : cases) {
    Console console(c.input);
    EXPECT_EQ(ask_input_mode(console.in, console.out), c.mode) << c.input;
    EXPECT_EQ(console.out.str(), MODE_MENU);
  }
}

// Seven lines are refused before the 2. "01" and "+2" are among them, although the algorithm menu
// takes such forms, and so are the empty and the blank line, because this question has no default.
TEST(AskInputMode, RepeatsTheWholeMenuAfterEachRefusal) {
  Console console("01\n+2\n1.\n\n4\num\n   \n2\n");
  EXPECT_EQ(ask_input_mode(console.in, console.out), InputMode::Directory);
  EXPECT_EQ(console.out.str(),
            asked_after(MODE_MENU, std::vector<std::string_view>(7, MODE_REFUSED)));
}

// The 9 is refused and the menu shown again before the input runs out, so the expected output
// holds the menu twice.
TEST(AskInputMode, FailsAtEndOfInputAndOnInvalidUtf8) {
  Console ended("9\n");
  auto mode = ask_input_mode(ended.in, ended.out);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().messages(), INPUT_ENDED);
  EXPECT_EQ(ended.out.str(), asked_after(MODE_MENU, {MODE_REFUSED}));

  // Invalid UTF-8 ends the question instead of being refused: the menu appears once and the valid
  // 1 on the second line does not rescue it. The literal is split because a hex escape takes in
  // every hex digit that follows, so "\xFF1" would be one oversized character.
  Console garbled(
      "\xFF"
      "1\n1\n");
  mode = ask_input_mode(garbled.in, garbled.out);
  ASSERT_FALSE(mode.has_value());
  EXPECT_EQ(mode.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), MODE_MENU);
}

// The reading of the answer is the path question's (path_question_test.cpp);
// here, what each mode asks for and takes.
TEST(AskInputPath, AsksForAFileOrADirectoryByMode) {
  constexpr std::string_view FILE_PROMPT = "Digite o caminho completo do arquivo: ";
  constexpr std::string_view DIRECTORY_PROMPT = "Digite o caminho completo do diretório: ";
  const testing::ScopedTempDir temp;
  const std::filesystem::path dir = temp / "dir";
  const std::filesystem::path file = dir / "a.txt";
  std::filesystem::create_directory(dir);
  testing::write_file(file, "x");

  // The first path exists but is of the wrong kind, which shows that the refusal depends on the
  // kind and not just on existence.
  Console file_mode(dir.string() + "\n" + file.string() + "\n");
  EXPECT_EQ(ask_input_path(file_mode.in, file_mode.out, InputMode::File), file);
  EXPECT_EQ(file_mode.out.str(),
            asked_after(FILE_PROMPT, {"O caminho não é um arquivo válido.\n"}));
  // Both directory modes must share the same prompt and refusal; whether to recurse does not
  // affect this question.
  for (const InputMode mode : {InputMode::Directory, InputMode::Recursive}) {
    Console console(file.string() + "\n" + dir.string() + "\n");
    EXPECT_EQ(ask_input_path(console.in, console.out, mode), dir);
    EXPECT_EQ(console.out.str(),
              asked_after(DIRECTORY_PROMPT, {"O caminho não é um diretório válido.\n"}));
  }
}

// An empty line means yes, the [s] of the prompt. Case is ignored for the accented letter as well,
// and "nao" without the tilde is accepted.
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

// After five refusals the input ends and the answer is the default, yes, with the prompt shown six
// times.
TEST(AskShowRelative, RefusesOtherWordsAndTakesTheDefaultAtEndOfInput) {
  Console console("yes\nno\nsi\nnã\nx\n");
  EXPECT_EQ(ask_show_relative(console.in, console.out), true);
  EXPECT_EQ(console.out.str(),
            asked_after(RELATIVE_PROMPT, std::vector<std::string_view>(5, RELATIVE_REFUSED)));

  // The byte E3 opens a multi-byte sequence in UTF-8 and "o" cannot continue it. The default does
  // not cover this: undecodable input is an error here too.
  Console garbled("n\xE3o\n");
  auto answer = ask_show_relative(garbled.in, garbled.out);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().messages(), INVALID_UTF8);
  EXPECT_EQ(garbled.out.str(), RELATIVE_PROMPT);
}

// The answer is read as a number, so a leading zero or plus sign is accepted.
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

// The first five answers do not parse and the next three parse but are out of range. The border is
// that of 32 unsigned bits: 4294967295 is a number that is not an option, 4294967296 is not a
// number.
TEST(AskAlgorithms, RepeatsTheWholeMenuAfterEachRefusal) {
  Console console("abc\n-1\n\n99999999999\n4294967296\n0\n15\n4294967295\n2\n");
  EXPECT_EQ(ask_algorithms(console.in, console.out), std::vector<A>{A::Sha1});
  EXPECT_EQ(
      console.out.str(),
      asked_after(ALGORITHM_MENU, {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER,
                                   NOT_A_NUMBER, NOT_AN_OPTION, NOT_AN_OPTION, NOT_AN_OPTION}));
}

// Once 14 is chosen, a refusal returns to the list prompt and not to the menu, which therefore
// appears once. Empty and blank lines get one message; ",,,", "4 13" and a second 14 get the
// other, since they hold text but no algorithm.
TEST(AskAlgorithms, SeveralAlgorithmsRepeatOnlyTheirOwnPrompt) {
  Console console("14\r\n\n   \n,,,\n4 13\n14\n\t13, 4,13,x \r\n");
  EXPECT_EQ(ask_algorithms(console.in, console.out), (std::vector<A>{A::Blake3, A::Sha256}));
  EXPECT_EQ(console.out.str(),
            std::string(ALGORITHM_MENU) +
                asked_after(SEVERAL_PROMPT, {NOTHING_TYPED, NOTHING_TYPED, NONE_RECOGNISED,
                                             NONE_RECOGNISED, NONE_RECOGNISED}));

  Console repeated("+14\n4,4,4\n");
  EXPECT_EQ(ask_algorithms(repeated.in, repeated.out), std::vector<A>{A::Sha256});
  EXPECT_EQ(repeated.out.str(), std::string(ALGORITHM_MENU) + std::string(SEVERAL_PROMPT));
}

// The output column shows which prompt was open when the input failed. "4\xFF" must not pass as 4,
// nor may the valid 4 in "4,\xFF" save the list.
TEST(AskAlgorithms, FailsAtEndOfInputAndOnInvalidUtf8AtEitherPrompt) {
  struct Case {
    std::string input;
    Messages error;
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

// The estimate is passed as text so that each case states the expected digits itself.
std::string store_prompt(std::string_view estimate) {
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
    // How many times the question is shown, one more than the wrong answers: four of them before
    // the final 2 make 5.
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
    // 3 files by 2 algorithms give the estimate of 6 in every expected prompt.
    auto kind = ask_store_kind(in, out, 3, 2);
    ASSERT_TRUE(kind) << c.input;
    EXPECT_EQ(*kind, c.kind) << c.input;
    std::string expected = store_prompt("6");
    for (int i = 1; i < c.prompts; ++i) expected += invalid + store_prompt("6");
    EXPECT_EQ(out.str(), expected) << c.input;
  }
}

TEST(AskStoreKind, AFailedReadIsReturned) {
  std::istringstream in("2\n");
  // A stream already broken must give an error, where plain end of input would give RAM. The
  // waiting 2 must not be taken, and the prompt is still printed.
  in.setstate(std::ios::badbit);
  std::ostringstream out;
  auto kind = ask_store_kind(in, out, 1, 1);
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(), "Falha ao ler entrada do usuário.");
  EXPECT_EQ(out.str(), store_prompt("1"));
}

// A product too large for 64 bits stays at the maximum instead of wrapping. max / 2 + 1 is 2^63,
// so twice that is 2^64, which would wrap to 0 and announce an empty run; 4294967296 squared is
// the same 2^64.
TEST(AskStoreKind, EstimateIsTheSaturatingProduct) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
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
