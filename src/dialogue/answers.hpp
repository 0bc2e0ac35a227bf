#pragma once
/// How both programs put a question and read its answer: the line reader, the
/// question's print, and the numbered menu asked until one of its numbers is
/// chosen.
///
/// A question prints on `out` (no line feed after its last line), flushes it,
/// reads with `read_answer` from `in`, and is asked again after a fixed
/// message until the answer is acceptable. Main thread only.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenvale {

/// What a read that meets the end of input with nothing read means.
enum class AtEndOfInput : std::uint8_t {
  EmptyAnswer,  // for questions with a default: the default is taken
  Fail,         // for questions without one: they would otherwise ask forever
};

/// One line of `in`, valid UTF-8, trimmed of White_Space at both ends.
Result<std::string> read_answer(std::istream& in, AtEndOfInput at_end);

/// Prints a question and flushes `out`, ignoring a failed flush.
void print_question(std::ostream& out, std::string_view text);

/// An optional "+", then ASCII digits only, fitting in 32 bits.
std::optional<std::uint32_t> parse_menu_number(std::string_view text);

/// A menu's refusals: an answer that is no number, a number no choice has.
inline constexpr std::string_view NOT_A_NUMBER = "Entrada inválida. Tente novamente.\n";
inline constexpr std::string_view NO_SUCH_CHOICE = "Opção inválida. Tente novamente.\n";

/// Asks the numbered menu of `choices` until the answer is one of their
/// numbers, and returns that choice's position in `choices`. The menu is
/// `title`, a line "N - choice" for each, then "Escolha (1..N): "; an answer
/// that is no number (`parse_menu_number`) is refused with `NOT_A_NUMBER`, a
/// number beyond the choices with `NO_SUCH_CHOICE`, and the menu asked again
/// whole. REQUIRES: `choices` is not empty.
Result<std::size_t> ask_menu(std::istream& in, std::ostream& out, std::string_view title,
                             std::span<const std::string_view> choices);

}  // namespace quenvale
