/*
 * Checks how console answers are read and understood, using string streams in place of a terminal.
 * Raw lines go through read_answer, which trims them or reports why there is none, while
 * parse_menu_number turns text into a number or nothing. The ask_menu tests cover the whole
 * exchange, comparing both the result and the full text written.
 */
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dialogue/answers.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using testing::asked_after;
using testing::Console;
using testing::INPUT_ENDED;
using testing::INVALID_UTF8;
using testing::READ_FAILED;

// Values past 4294967295 must be refused, not reduced: 4294967300 would wrap to 4 in 32 bits and
// pass for a valid choice. Leading zeros do not count towards the limit.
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

TEST(ReadAnswer, ReadsOneTrimmedLinePerCall) {
  // Five answers: the carriage return goes with the trimming, Unicode spaces are trimmed like
  // ASCII ones, inner spaces stay, and "last" counts although no line feed ends it.
  std::istringstream in(" \t2 \r\n\r\ninterior  space\n\u00A0\u2003x\u3000\nlast");
  for (const std::string_view expected : {"2", "", "interior  space", "x", "last"}) {
    auto answer = read_answer(in, AtEndOfInput::Fail);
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
  // Alternating both modes on one stream shows that reaching the end is lasting and that neither
  // mode changes what the other reports.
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
  EXPECT_EQ(read_answer(blank, AtEndOfInput::Fail), std::string());
}

TEST(ReadAnswer, RefusesInvalidUtf8AndBrokenStreams) {
  // In order: a byte UTF-8 never uses, a lead byte without its continuation, an encoded surrogate,
  // and an overlong slash on an unterminated line.
  for (const std::string_view line : {"\xFF\n", "n\xC3\n", "\xED\xA0\x80\n", " \xC0\xAF "}) {
    std::istringstream in{std::string(line)};
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    ASSERT_FALSE(answer.has_value()) << line;
    EXPECT_EQ(answer.error().messages(), INVALID_UTF8);
  }
  std::istringstream broken("1\n");
  // EmptyAnswer excuses only the end of input, so a broken stream still fails.
  broken.setstate(std::ios::badbit);
  auto answer = read_answer(broken, AtEndOfInput::EmptyAnswer);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), READ_FAILED);
  EXPECT_EQ(answer.error().messages().size(), 2u);
}

TEST(PrintQuestion, WritesTextWithoutLineFeedAndSurvivesAFailedStream) {
  std::ostringstream out;
  print_question(out, "Escolha: ");
  EXPECT_EQ(out.str(), "Escolha: ");
  out.setstate(std::ios::badbit);
  print_question(out, "lost");
  // Nothing here clears the stream, so "again" appears only if print_question resets the state
  // after losing "lost".
  print_question(out, "again");
  EXPECT_EQ(out.str(), "Escolha: again");
}

constexpr std::string_view TITLE = "\nQual delas?\n";
// Must stay in step with TITLE and CHOICES, from which ask_menu builds this text.
constexpr std::string_view MENU = "\nQual delas?\n1 - primeira\n2 - segunda\nEscolha (1..2): ";
constexpr std::string_view CHOICES[] = {"primeira", "segunda"};

TEST(AskMenu, AsksTheNumberedMenuUntilAChoiceIsMade) {
  Console console("x\n0\n3\n\n+02\n");
  // The result is a zero-based index: "+02" parses to 2, which gives 1.
  EXPECT_EQ(ask_menu(console.in, console.out, TITLE, CHOICES), 1u);
  EXPECT_EQ(console.out.str(),
            asked_after(MENU, {NOT_A_NUMBER, NO_SUCH_CHOICE, NO_SUCH_CHOICE, NOT_A_NUMBER}));
  EXPECT_EQ(NOT_A_NUMBER, "Entrada inválida. Tente novamente.\n");
  EXPECT_EQ(NO_SUCH_CHOICE, "Opção inválida. Tente novamente.\n");

  Console ended("1 2\n");
  auto choice = ask_menu(ended.in, ended.out, TITLE, CHOICES);
  ASSERT_FALSE(choice.has_value());
  EXPECT_EQ(choice.error().messages(), INPUT_ENDED);
  EXPECT_EQ(ended.out.str(), asked_after(MENU, {NOT_A_NUMBER}));
}

}  // namespace
}  // namespace quenvale
