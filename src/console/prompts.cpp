#include "console/prompts.hpp"

#include <algorithm>
#include <array>
#include <istream>
#include <limits>
#include <ostream>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace quenvale {

namespace {

constexpr std::string_view READ_FAILED = "Falha ao ler entrada do usuário.";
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
constexpr std::string_view INVALID_OPTION = "Opção inválida. Tente novamente.\n";
// The menu's last choice, after one per algorithm.
constexpr std::uint32_t SEVERAL_ALGORITHMS_CHOICE = ALGORITHM_COUNT + 1;

// One line per row of the catalogue, numbered from 1, then the choice of several.
const std::string& algorithm_menu() {
  static const std::string menu = [] {
    std::string text = "\nQual algoritmo?\n";
    for (std::size_t i = 0; i < ALGORITHM_COUNT; ++i) {
      text += fmt::format("{} - {}\n", i + 1, ALGORITHM_TABLE[i].display_name);
    }
    text += fmt::format("{} - Algoritmos ao mesmo tempo\n", SEVERAL_ALGORITHMS_CHOICE);
    text += fmt::format("Escolha (1..{}): ", SEVERAL_ALGORITHMS_CHOICE);
    return text;
  }();
  return menu;
}

Error read_failure(std::string cause) {
  return Error(std::move(cause)).context(std::string(READ_FAILED));
}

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

// `text` without the quotes when one pair encloses it whole.
std::optional<std::string_view> unquoted(std::string_view text) {
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front()) {
    return std::nullopt;
  }
  return text.substr(1, text.size() - 2);
}

// Each backslash stands for the character after it. A last one stays.
std::string without_escapes(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    plain.push_back(text[i]);
  }
  return plain;
}

// `text` as a POSIX shell reads one word: single quotes keep everything up to
// the next; double quotes keep everything but the escapes of "$`\\ and
// themselves; a backslash elsewhere keeps the next character. No value for an
// unclosed quote.
std::optional<std::string> shell_word(std::string_view text) {
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word.push_back(text[i]);
      }
      if (i == text.size()) return std::nullopt;
    } else {
      if (c == '\\' && i + 1 < text.size()) ++i;
      word.push_back(text[i]);
    }
  }
  return word;
}

// `home` in place of the "~" that begins `text`, alone or before a separator.
std::optional<platform::Path> under_home(std::string_view text, const platform::Path& home) {
  if (home.empty() || !text.starts_with('~')) return std::nullopt;
  std::string_view rest = text.substr(1);
  if (!rest.empty() && !platform::is_separator(static_cast<platform::NativeChar>(rest.front()))) {
    return std::nullopt;
  }
  platform::NativeString path = home.native();
  if (!rest.empty() && platform::is_separator(path.back())) rest.remove_prefix(1);
  path += platform::typed_path(rest).native();
  return platform::Path(std::move(path));
}

bool names_something(const platform::Path& path) { return platform::file_info(path).has_value(); }

// The answer as typed where it names something, else its one reading that
// does; where none or several do, the answer as typed, which is refused.
platform::Path path_named_by(std::string_view answer) {
  platform::Path typed = platform::typed_path(answer);
  if (names_something(typed)) return typed;
  std::optional<platform::Path> named;
  for (platform::Path& reading : path_readings(answer, platform::home_directory())) {
    if (!names_something(reading)) continue;
    if (named) return typed;
    named = std::move(reading);
  }
  return named ? std::move(*named) : typed;
}

bool is_wanted(const platform::Path& path, PathWanted wanted) {
  if (wanted == PathWanted::Directory) return platform::is_directory(path);
  const auto info = platform::file_info(path);
  if (!info) return false;
  if (wanted == PathWanted::RegularFile) return info->kind == platform::FileKind::File;
  return info->kind != platform::FileKind::Directory;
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
    std::vector<HashAlgorithm> algorithms = parse_algorithm_list(*answer);
    if (algorithms.empty()) {
      out << "Nenhum número válido foi reconhecido. Tente novamente.\n";
      continue;
    }
    return algorithms;
  }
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

Result<InputMode> ask_input_mode(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, INPUT_MODE_MENU);
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    if (*answer == "1") return InputMode::File;
    if (*answer == "2") return InputMode::Directory;
    if (*answer == "3") return InputMode::Recursive;
    out << INVALID_OPTION;
  }
}

Result<platform::Path> ask_input_path(std::istream& in, std::ostream& out, InputMode input_mode) {
  if (input_mode == InputMode::File) {
    return ask_path(in, out, "Digite o caminho completo do arquivo: ", PathWanted::NotADirectory);
  }
  return ask_path(in, out, "Digite o caminho completo do diretório: ", PathWanted::Directory);
}

Result<platform::Path> ask_path(std::istream& in, std::ostream& out, std::string_view question,
                                PathWanted wanted, const platform::Path* if_empty) {
  for (;;) {
    print_question(out, question);
    auto answer =
        read_answer(in, if_empty != nullptr ? AtEndOfInput::EmptyAnswer : AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty()) {
      if (if_empty != nullptr) return *if_empty;
      out << "Caminho vazio. Tente novamente.\n";
      continue;
    }
    platform::Path path = path_named_by(*answer);
    if (is_wanted(path, wanted)) return path;
    if (wanted == PathWanted::Directory) {
      out << "O caminho não é um diretório válido.\n";
    } else {
      out << platform::NOT_A_REGULAR_FILE << '\n';
    }
  }
}

Result<bool> ask_show_relative(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, "Quer que seja mostrado o caminho relativo dos arquivos? (s/n) [s]: ");
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    if (!answer) return fail(std::move(answer.error()));
    const std::string lowered = to_lower(*answer);
    if (lowered.empty() || lowered == "s" || lowered == "sim") return true;
    if (lowered == "n" || lowered == "nao" || lowered == "não") return false;
    out << "Resposta inválida. Digite 's' ou 'n' (Enter = 's').\n";
  }
}

Result<std::vector<HashAlgorithm>> ask_algorithms(std::istream& in, std::ostream& out) {
  for (;;) {
    print_question(out, algorithm_menu());
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    const std::optional<std::uint32_t> number = parse_menu_number(*answer);
    if (!number) {
      out << "Entrada inválida. Tente novamente.\n";
      continue;
    }
    if (const auto algorithm = algorithm_with_menu_number(*number)) {
      return std::vector<HashAlgorithm>{*algorithm};
    }
    if (*number == SEVERAL_ALGORITHMS_CHOICE) return ask_several_algorithms(in, out);
    out << INVALID_OPTION;
  }
}

Result<StoreKind> ask_store_kind(std::istream& in, std::ostream& out, std::uint64_t file_count,
                                 std::uint64_t algorithm_count) {
  const std::string question = store_question(saturating_product(file_count, algorithm_count));
  for (;;) {
    print_question(out, question);
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty() || *answer == "1") return StoreKind::Ram;
    if (*answer == "2") return StoreKind::Temp;
    out << INVALID_OPTION;
  }
}

std::vector<platform::Path> path_readings(std::string_view answer, const platform::Path& home) {
  std::vector<platform::Path> readings;
  const platform::Path typed = platform::typed_path(answer);
  // Alike when their texts are: two spellings of one path are two readings.
  auto add = [&](std::optional<platform::Path> reading) {
    if (!reading || reading->empty() || reading->native() == typed.native()) return;
    const auto same = [&](const platform::Path& p) { return p.native() == reading->native(); };
    if (std::any_of(readings.begin(), readings.end(), same)) return;
    readings.push_back(std::move(*reading));
  };
  auto as_path = [](std::optional<std::string_view> text) -> std::optional<platform::Path> {
    if (!text) return std::nullopt;
    return platform::typed_path(*text);
  };
  // One pair of quotes in all: none where the typed form dropped one already.
  const platform::Path as_written(std::u8string(answer.begin(), answer.end()));
  if (typed.native() == as_written.native()) add(as_path(unquoted(answer)));
  add(under_home(answer, home));
  if (platform::is_separator(static_cast<platform::NativeChar>('\\'))) return readings;
  const std::string plain = without_escapes(answer);
  add(as_path(plain));
  add(under_home(plain, home));
  // A shell reads "~" only where it stands unquoted at the start.
  if (answer.starts_with('~')) {
    if (const auto rest = shell_word(answer.substr(1))) add(under_home("~" + *rest, home));
  } else {
    add(as_path(shell_word(answer)));
  }
  return readings;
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

std::vector<HashAlgorithm> parse_algorithm_list(std::string_view text) {
  std::vector<HashAlgorithm> algorithms;
  AlgorithmSet chosen;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    const auto number = parse_menu_number(trim_white_space(piece));
    const auto algorithm = number ? algorithm_with_menu_number(*number) : std::nullopt;
    if (algorithm && !chosen.contains(*algorithm)) {
      chosen.insert(*algorithm);
      algorithms.push_back(*algorithm);
    }
    if (comma == std::string_view::npos) return algorithms;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quenvale
