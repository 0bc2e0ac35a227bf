// Minimal line reader and question printer, enough for the store prompt.

#include "console/prompts.hpp"

#include <istream>
#include <ostream>

#include "common/text.hpp"

namespace quenvale {

Result<std::string> read_answer(std::istream& in, AtEndOfInput at_end) {
  std::string line;
  if (!std::getline(in, line)) {
    if (in.bad() || at_end == AtEndOfInput::Fail) {
      return fail(Error("end of input").context("Falha ao ler entrada do usuário."));
    }
    return std::string();
  }
  if (!is_valid_utf8(line)) {
    return fail(Error("stream did not contain valid UTF-8").context("Falha ao ler entrada do usuário."));
  }
  return std::string(trim_white_space(line));
}

void print_question(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  out.clear();
}

}  // namespace quenvale
