#include "dialogue/answers.hpp"

#include <istream>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quenvale {

namespace {

constexpr std::string_view READ_FAILED = "Falha ao ler entrada do usuário.";

Error read_failure(std::string cause) {
  return Error(std::move(cause)).context(std::string(READ_FAILED));
}

std::string menu_text(std::string_view title, std::span<const std::string_view> choices) {
  std::string text(title);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    text += fmt::format("{} - {}\n", i + 1, choices[i]);
  }
  text += fmt::format("Escolha (1..{}): ", choices.size());
  return text;
}

}  // namespace

Result<std::string> read_answer(std::istream& in, AtEndOfInput at_end) {
  std::string line;
  // A stream already at its end extracts nothing and sets failbit: that is
  // end of input too, so a closed input answers the same way every time.
  std::getline(in, line);
  if (in.bad()) return fail(read_failure("erro de leitura da entrada padrão"));
  if (in.fail()) {
    if (at_end == AtEndOfInput::Fail) return fail(read_failure("entrada padrão encerrada"));
    return std::string();
  }
  if (!is_valid_utf8(line)) return fail(read_failure("stream did not contain valid UTF-8"));
  // getline drops the line feed; trimming takes the carriage return of CR LF.
  return std::string(trim_white_space(line));
}

void print_question(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  // A console that refuses a flush must not silence the rest of the dialogue.
  if (!out) out.clear();
}

std::optional<std::uint32_t> parse_menu_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::size_t> ask_menu(std::istream& in, std::ostream& out, std::string_view title,
                             std::span<const std::string_view> choices) {
  const std::string menu = menu_text(title, choices);
  for (;;) {
    print_question(out, menu);
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    const auto number = parse_menu_number(*answer);
    if (!number) {
      out << NOT_A_NUMBER;
    } else if (*number < 1 || *number > choices.size()) {
      out << NO_SUCH_CHOICE;
    } else {
      return std::size_t{*number - 1};
    }
  }
}

}  // namespace quenvale
