/*
 * Turns the program's arguments, or answers typed at prompts, into the values a check runs on.
 * parse_arguments makes one pass and ends in a request, a wish for help or a refusal; it prints
 * nothing, so showing the usage text or the complaint is left to the caller. When no list was
 * named it sets ask, and the caller then puts the questions, each of which returns an answer or an
 * error.
 */
#include "verify/check_dialogue.hpp"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "console/prompts.hpp"
#include "platform/files.hpp"
#include "verify/checksum_list.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeString;

std::string text_of(const NativeString& argument) { return platform::native_to_utf8(argument); }

// Starts from fresh Arguments, so options read before the refusal are dropped and the request
// holds only defaults.
Arguments refused(std::string complaint) {
  Arguments arguments;
  arguments.verdict = Arguments::Verdict::Refused;
  arguments.complaint = std::move(complaint);
  return arguments;
}

// "-a NOME" or "-aNOME".
std::optional<Arguments> take_algorithm(std::string_view name, Arguments& arguments) {
  const auto algorithm = algorithm_named(name);
  if (!algorithm) {
    return refused(fmt::format("Algoritmo desconhecido: {}. Use um destes: {}.", name,
                               choice_list(ALL_ALGORITHMS)));
  }
  arguments.request.algorithm = *algorithm;
  // No value means the name was accepted; a value is the refusal that parse_arguments must return
  // at once.
  return std::nullopt;
}

}  // namespace

std::string choice_list(std::span<const HashAlgorithm> choices) {
  std::string out;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // Of three choices, i = 1 adds ", " and i = 2, where i + 1 == 3, adds " ou ". A single choice
    // gets no separator.
    if (i > 0) out += i + 1 == choices.size() ? " ou " : ", ";
    out += display_name(choices[i]);
  }
  return out;
}

std::string usage_text() {
  return "Uso: quenvale-verificar [-a NOME] [-v] LISTA [DIRETÓRIO]\n"
         "Confere os arquivos de DIRETÓRIO (por padrão, o diretório da LISTA) com a lista de\n"
         "checksums LISTA: as listas do Quenvale (.txt ou .csv), as do sha256sum, md5sum,\n"
         "b2sum e b3sum, e as linhas com etiqueta BSD (cksum --tag).\n"
         "Sem argumentos, pergunta pela lista e pelo diretório.\n"
         "\n"
         "  -a NOME      o algoritmo de uma lista que não o diz (ex: -a SHA3-256)\n"
         "  -v           mostra também as entradas que conferem (OK)\n"
         "  -h, --ajuda  mostra este texto\n"
         "\n"
         "Estado de saída: 0 se tudo confere, 1 se algo difere ou falta, 2 se a\n"
         "verificação não pôde ser feita.\n";
}

// Options and positional arguments may be mixed until "--", and a repeated -a takes the last name.
// The first bad option ends the pass, so -h counts only if nothing before it was refused.
Arguments parse_arguments(std::span<const NativeString> given) {
  Arguments arguments;
  std::vector<NativeString> positional;
  bool options_end = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string text = text_of(given[i]);
    // A lone "-" is too short to be an option and counts as positional.
    if (options_end || text.size() < 2 || text.front() != '-') {
      positional.push_back(given[i]);
      continue;
    }
    if (text == "--") {
      options_end = true;
    } else if (text == "-h" || text == "--ajuda") {
      arguments.verdict = Arguments::Verdict::Help;
      return arguments;
    } else if (text == "-v") {
      arguments.request.verbose = true;
    } else if (text == "-a") {
      // Takes the next argument as the name even if it starts with "-", and steps past it. When -a
      // comes last, i reaches the size and the refusal comes before given[i] is read.
      if (++i == given.size()) return refused("A opção -a pede o nome de um algoritmo.");
      if (auto refusal = take_algorithm(text_of(given[i]), arguments)) return *refusal;
    } else if (text.starts_with("-a")) {
      if (auto refusal = take_algorithm(std::string_view(text).substr(2), arguments))
        return *refusal;
    } else {
      return refused(fmt::format("Opção desconhecida: {}", text));
    }
  }
  if (positional.size() > 2) {
    return refused(fmt::format("Argumento a mais: {}", text_of(positional[2])));
  }
  // Options alone also lead here: "-v" by itself asks for the list and keeps verbose.
  if (positional.empty()) {
    arguments.request.ask = true;
    return arguments;
  }
  arguments.request.list = platform::Path(positional[0]);
  if (positional.size() == 2) arguments.request.directory = platform::Path(positional[1]);
  return arguments;
}

Result<platform::Path> ask_list_path(std::istream& in, std::ostream& out) {
  return ask_path(in, out, "Digite o caminho da lista de checksums: ", PathWanted::RegularFile);
}

Result<platform::Path> ask_directory(std::istream& in, std::ostream& out,
                                     const platform::Path& default_directory) {
  const std::string question =
      fmt::format("Digite o diretório a verificar (Enter = diretório da lista: {}): ",
                  platform::path_text(default_directory));
  return ask_path(in, out, question, PathWanted::Directory, &default_directory);
}

Result<HashAlgorithm> ask_algorithm(std::istream& in, std::ostream& out, std::size_t hex_digits,
                                    std::span<const HashAlgorithm> choices) {
  std::string menu =
      fmt::format("\nA lista não diz o algoritmo dos hashes de {} dígitos. Qual é?\n", hex_digits);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    menu += fmt::format("{} - {}\n", i + 1, display_name(choices[i]));
  }
  menu += fmt::format("Escolha (1..{}): ", choices.size());
  for (;;) {
    print_question(out, menu);
    auto answer = read_answer(in, AtEndOfInput::Fail);
    // End of input ends the loop with an error; otherwise the menu would repeat without end.
    if (!answer) return fail(std::move(answer.error()));
    const auto number = parse_menu_number(*answer);
    if (!number) {
      out << "Entrada inválida. Tente novamente.\n";
    } else if (*number < 1 || *number > choices.size()) {
      out << "Opção inválida. Tente novamente.\n";
    } else {
      // The menu counts from 1, so answer 2 takes choices[1]; the range test above has turned away
      // 0, which would index before the first choice.
      return choices[*number - 1];
    }
  }
}

}  // namespace quenvale::verify
