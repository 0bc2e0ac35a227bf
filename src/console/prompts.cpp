/*
 * Turns typed answers into the settings of a run, repeating a question until its answer fits and
 * passing a failed read up as an error. The loops written here treat the end of input in one of
 * two ways: a question with a default takes it as Enter, and one without fails, so exhausted input
 * cannot keep a loop turning. Algorithms come from a menu built from the catalogue, whose extra
 * last entry leads to a comma list read by a parser that skips what it does not recognise.
 */
#include "console/prompts.hpp"

#include <array>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dialogue/path_question.hpp"

namespace quenvale {

namespace {

constexpr std::string_view INPUT_MODE_MENU =
    "\n"
    "Você quer calcular um hash de um arquivo ou de um diretório inteiro?\n"
    "1 - Arquivo\n"
    "2 - Diretório inteiro\n"
    "3 - Diretório inteiro recursivamente (inclui todas as pastas dentro do diretório)\n"
    "Escolha (1/2/3): ";
constexpr std::string_view SEVERAL_ALGORITHMS_PROMPT =
    "Digite o número dos algoritmos separados por vírgula (ex: 4,13).\n"
    "> ";
// One choice per row of the catalogue, in menu order, then the choice of several.
constexpr std::array<std::string_view, ALGORITHM_COUNT + 1> ALGORITHM_CHOICES = [] {
  std::array<std::string_view, ALGORITHM_COUNT + 1> choices{};
  for (std::size_t i = 0; i < ALGORITHM_COUNT; ++i) choices[i] = ALGORITHM_TABLE[i].display_name;
  // This entry sits at index ALGORITHM_COUNT, one past the last algorithm, and `ask_algorithms`
  // tests for exactly that index. Anything added to the menu has to keep it there.
  choices[ALGORITHM_COUNT] = "Algoritmos ao mesmo tempo";
  return choices;
}();

// Multiplies without wrapping: 2^63 files by 2 algorithms would wrap to 0 and show an absurdly
// small estimate, so the largest 64-bit value is returned instead.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::string store_question(std::uint64_t estimate) {
  return fmt::format(
      "\n"
      "Onde deseja guardar os resultados temporários durante o cálculo?\n"
      "1 - RAM (padrão, mais rápido)\n"
      "2 - %TEMP% (recomendado para muitos arquivos e/ou muitos algoritmos)\n"
      "\n"
      "Estimativa desta execução: {} registros (arquivos x algoritmos).\n"
      "Dica para computador com 8GB de RAM:\n"
      " - Milhares de arquivos normalmente não travam em RAM.\n"
      " - Acima de 200.000 registros, prefira %TEMP% (diretório de arquivos temporários) "
      "para reduzir risco de travamento.\n"
      "Escolha (1/2) [1]: ",
      estimate);
}

Result<std::vector<HashAlgorithm>> ask_several_algorithms(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, SEVERAL_ALGORITHMS_PROMPT);
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty()) {
      out << "Você não digitou nada. Tente novamente.\n";
      continue;
    }
    // Bad pieces are dropped silently, so one recognised number is enough to go on; the question
    // is repeated only when nothing in the list was recognised.
    std::vector<HashAlgorithm> algorithms = parse_algorithm_list(*answer);
    if (algorithms.empty()) {
      out << "Nenhum número válido foi reconhecido. Tente novamente.\n";
      continue;
    }
    return algorithms;
  }
}

}  // namespace

Result<InputMode> ask_input_mode(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, INPUT_MODE_MENU);
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    if (*answer == "1") return InputMode::File;
    if (*answer == "2") return InputMode::Directory;
    if (*answer == "3") return InputMode::Recursive;
    out << NO_SUCH_CHOICE;
  }
}

Result<platform::Path> ask_input_path(std::istream& in, std::ostream& out, InputMode input_mode) {
  if (input_mode == InputMode::File) {
    return ask_path(in, out, "Digite o caminho completo do arquivo: ", PathWanted::NotADirectory);
  }
  return ask_path(in, out, "Digite o caminho completo do diretório: ", PathWanted::Directory);
}

Result<bool> ask_show_relative(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, "Quer que seja mostrado o caminho relativo dos arquivos? (s/n) [s]: ");
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    if (!answer) return fail(std::move(answer.error()));
    // The full Unicode mapping is needed for the accented answer: "NÃO" becomes "não", where an
    // ASCII-only mapping would leave the Ã as it is and refuse it.
    const std::string lowered = to_lower(*answer);
    if (lowered.empty() || lowered == "s" || lowered == "sim") return true;
    if (lowered == "n" || lowered == "nao" || lowered == "não") return false;
    out << "Resposta inválida. Digite 's' ou 'n' (Enter = 's').\n";
  }
}

Result<std::vector<HashAlgorithm>> ask_algorithms(std::istream& in, std::ostream& out) {
  auto choice = ask_menu(in, out, "\nQual algoritmo?\n", ALGORITHM_CHOICES);
  if (!choice) return fail(std::move(choice.error()));
  // The choice is a zero-based index into ALGORITHM_CHOICES, not the number typed. Below
  // ALGORITHM_COUNT it also indexes ALL_ALGORITHMS, so that array and ALGORITHM_TABLE must keep
  // the same order.
  if (*choice == ALGORITHM_COUNT) return ask_several_algorithms(in, out);
  return std::vector<HashAlgorithm>{ALL_ALGORITHMS[*choice]};
}

Result<StoreKind> ask_store_kind(std::istream& in, std::ostream& out, std::uint64_t file_count,
                                 std::uint64_t algorithm_count) {
  // Built once, before the loop, since the counts do not change between attempts: 50,000 files
  // with 4 algorithms show 200000 records.
  const std::string question = store_question(saturating_product(file_count, algorithm_count));
  for (;;) {
    print_question(out, question);
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty() || *answer == "1") return StoreKind::Ram;
    if (*answer == "2") return StoreKind::Temp;
    out << NO_SUCH_CHOICE;
  }
}

// Cuts the text at each comma and keeps the order of first appearance, with `chosen` serving only
// to drop repeats. When 4 and 13 are both menu numbers, "4, 13,4" gives two algorithms, that of 4
// first. The text must be valid UTF-8, as `trim_white_space` requires.
std::vector<HashAlgorithm> parse_algorithm_list(std::string_view text) {
  std::vector<HashAlgorithm> algorithms;
  AlgorithmSet chosen;
  for (;;) {
    const std::size_t comma = text.find(',');
    // With no comma left, `comma` is npos and `substr` takes all the remaining text, so the last
    // piece needs no case of its own.
    const std::string_view piece = text.substr(0, comma);
    const auto number = parse_menu_number(trim_white_space(piece));
    const auto algorithm = number ? algorithm_with_menu_number(*number) : std::nullopt;
    if (algorithm && !chosen.contains(*algorithm)) {
      chosen.insert(*algorithm);
      algorithms.push_back(*algorithm);
    }
    // This test must come before the prefix is removed: npos + 1 wraps to 0, which would remove
    // nothing and read the last piece again without end.
    if (comma == std::string_view::npos) return algorithms;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quenvale
