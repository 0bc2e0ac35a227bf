/*
 * Turns a command line into one `Arguments` value, and asks at the console for what the line
 * leaves open. A reader walks the arguments once and fills a request as it goes; a step that
 * returns a value ends the walk with the help, the version or a refusal, so the first such
 * argument decides. Rules about the whole line, such as options that exclude each other, are
 * tested after the walk. The questions are separate functions built on the shared dialogue
 * helpers, and the caller decides when to ask them.
 */
#include "verify/check_dialogue.hpp"

#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "dialogue/answers.hpp"
#include "dialogue/path_question.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeString;

// For comparisons and messages. Paths are built from the native text itself, so they do not depend
// on this conversion.
std::string text_of(const NativeString& argument) { return platform::native_to_utf8(argument); }

Arguments refused(std::string complaint) {
  Arguments arguments;
  arguments.verdict = Arguments::Verdict::Refused;
  arguments.complaint = std::move(complaint);
  return arguments;
}

Arguments help() {
  Arguments arguments;
  arguments.verdict = Arguments::Verdict::Help;
  return arguments;
}

// The command line, read one argument at a time. Each `take_` returns the
// verdict that ends the reading (the help, the version, a refusal), if any.
class ArgumentReader {
 public:
  // Borrows the arguments, which must outlive the reader. `read` moves the result out, so a reader
  // serves for one call.
  explicit ArgumentReader(std::span<const NativeString> given) : given_(given) {}

  Arguments read();

 private:
  std::optional<Arguments> take_long(const NativeString& argument);
  std::optional<Arguments> take_short(const NativeString& argument);
  std::optional<Arguments> take_algorithm(std::string_view name);
  // The value of an option: what follows "=" or the option's letter, else the
  // next argument.
  std::optional<NativeString> value(platform::NativeView attached);

  std::span<const NativeString> given_;
  // The next unread argument. `value` advances it too, so an option's value is not read again as
  // an argument of its own.
  std::size_t next_ = 0;
  Arguments arguments_;
  std::vector<NativeString> positional_;
  // Kept until the whole line is read, because --sem-relatorio may stand before or after
  // --relatorio.
  bool report_named_ = false;
};

std::optional<NativeString> ArgumentReader::value(platform::NativeView attached) {
  // In "-a SHA-256" nothing follows the letter, so the next argument is the value, even if it
  // starts with '-'. With none left the result is empty, and the caller words the refusal.
  if (!attached.empty()) return NativeString(attached);
  if (next_ == given_.size()) return std::nullopt;
  return given_[next_++];
}

std::optional<Arguments> ArgumentReader::take_algorithm(std::string_view name) {
  const auto algorithm = algorithm_named(name);
  if (!algorithm) {
    return refused(fmt::format("Algoritmo desconhecido: {}. Use um destes: {}.", name,
                               AlgorithmSet::all().names(" ou ")));
  }
  // A later -a replaces an earlier one.
  arguments_.request.algorithm = *algorithm;
  return std::nullopt;
}

std::optional<Arguments> ArgumentReader::take_long(const NativeString& argument) {
  // Only the first '=' splits, so a value may contain others: "--relatorio=a=b.txt" gives
  // "--relatorio" and "a=b.txt". Without '=' the position is npos, and `substr(0, npos)` is the
  // whole argument.
  const std::size_t equals = argument.find(platform::NativeChar('='));
  const bool attached = equals != NativeString::npos;
  const std::string name = text_of(argument.substr(0, equals));
  CheckRequest& request = arguments_.request;
  if (name == "--relatorio") {
    const auto file = value(attached ? platform::NativeView(argument).substr(equals + 1)
                                     : platform::NativeView());
    if (!file) return refused("A opção --relatorio pede o nome do arquivo do relatório.");
    request.report = platform::Path(*file);
    report_named_ = true;
    return std::nullopt;
  }
  // The one long option that takes a value has returned by now, so "--sem-novos=1" is refused here
  // rather than read as the plain flag.
  if (attached) return refused(fmt::format("A opção {} não leva valor.", name));
  if (name == "--ajuda" || name == "--help") return help();
  if (name == "--versao") {
    Arguments version;
    version.verdict = Arguments::Verdict::Version;
    return version;
  }
  if (name == "--ignorar-ausentes") {
    request.ignore_missing = true;
  } else if (name == "--sem-novos") {
    request.find_new_files = false;
  } else if (name == "--sem-relatorio") {
    request.write_report = false;
  } else {
    return refused(fmt::format("Opção desconhecida: {}", name));
  }
  return std::nullopt;
}

// Letters after one "-": "-v", "-va SHA-256", "-vaSHA-256". Every letter
// before "a" is ASCII, so its place is the same in the native text.
std::optional<Arguments> ArgumentReader::take_short(const NativeString& argument) {
  const std::string text = text_of(argument);
  // Starts past the '-'. In "-va SHA-256" the letter at 1 sets `verbose`, and the one at 2 reads
  // the name.
  for (std::size_t at = 1; at < text.size(); ++at) {
    switch (text[at]) {
      case 'h': return help();
      case 'v': arguments_.request.verbose = true; break;
      case 'a': {
        // The rest of the argument belongs to -a, which therefore ends the group of letters: in
        // "-av" the algorithm's name is "v", not a second option.
        const auto name = value(platform::NativeView(argument).substr(at + 1));
        if (!name) return refused("A opção -a pede o nome de um algoritmo.");
        return take_algorithm(text_of(*name));
      }
      default: return refused(fmt::format("Opção desconhecida: {}", text));
    }
  }
  return std::nullopt;
}

Arguments ArgumentReader::read() {
  bool options_end = false;
  while (next_ < given_.size()) {
    // Advanced before the option is handled, so that `value` finds the argument after this one.
    const NativeString& argument = given_[next_++];
    const std::string text = text_of(argument);
    // Tested before the positional arguments, since "/?" has no leading '-' and would otherwise be
    // taken for the list.
    if (!options_end && text == "/?" && platform::slash_question_asks_help()) return help();
    // A lone "-" and an empty argument are positional; the size test also keeps `front` off an
    // empty text. Once "--" has been read, everything is positional, a second "--" included.
    if (options_end || text.size() < 2 || text.front() != '-') {
      positional_.push_back(argument);
      continue;
    }
    if (text == "--") {
      options_end = true;
      continue;
    }
    auto verdict = text.starts_with("--") ? take_long(argument) : take_short(argument);
    if (verdict) return std::move(*verdict);
  }
  CheckRequest& request = arguments_.request;
  // Tested after the loop, so the order of the two options makes no difference.
  if (report_named_ && !request.write_report) {
    return refused("As opções --relatorio e --sem-relatorio não combinam.");
  }
  if (positional_.size() > 2) {
    // Index 2 is the first argument beyond the list and the directory.
    return refused(fmt::format("Argumento a mais: {}", text_of(positional_[2])));
  }
  if (positional_.empty()) {
    // The options already read stay in the request: "-v" alone leads to the questions and still
    // sets `verbose`.
    request.ask = true;
    return std::move(arguments_);
  }
  // "-" is standard input; a file of that name is "./-".
  if (text_of(positional_[0]) == "-") {
    request.list_from_input = true;
  } else {
    request.list = platform::Path(positional_[0]);
  }
  if (positional_.size() == 2) request.directory = platform::Path(positional_[1]);
  return std::move(arguments_);
}

}  // namespace

// Put together at run time because the help option's row depends on the platform. The parser does
// not read this text, so an option added to `take_long` or `take_short` must be added here by
// hand.
std::string usage_text() {
  const std::string_view help = platform::slash_question_asks_help()
                                    ? "  -h, --ajuda, --help, /?\n"
                                      "                       mostra este texto\n"
                                    : "  -h, --ajuda, --help  mostra este texto\n";
  return std::string(
             "Uso: quenvale-verificar [OPÇÕES] LISTA [DIRETÓRIO]\n"
             "Confere os arquivos de DIRETÓRIO (por padrão, o diretório da LISTA) com a lista de\n"
             "checksums LISTA: as listas do Quenvale (.txt ou .csv), as do sha256sum, md5sum,\n"
             "b2sum e b3sum, e as linhas com etiqueta BSD (cksum --tag). LISTA \"-\" é a\n"
             "entrada padrão; o diretório é então, por padrão, o atual.\n"
             "Sem LISTA, pergunta pela lista e pelo diretório.\n"
             "\n"
             "  -a NOME              o algoritmo de uma lista que não o diz (ex: -a SHA3-256)\n"
             "  -v                   mostra também as entradas que conferem (OK)\n"
             "  --ignorar-ausentes   não mostra nem conta como falha as entradas cujo\n"
             "                       arquivo não existe\n"
             "  --sem-novos          não procura arquivos que a lista não cita (NOVO)\n"
             "  --relatorio ARQUIVO  grava o relatório em ARQUIVO, ou dentro dele se for um\n"
             "                       diretório (por padrão, verificacao_DATA_HORA.txt ao\n"
             "                       lado da lista)\n"
             "  --sem-relatorio      não grava o relatório\n") +
         std::string(help) +
         "  --versao             mostra a versão\n"
         "\n"
         "Um relatório nunca substitui um arquivo: se o nome já existe, grava-se com\n"
         "_2, _3... no fim do nome.\n"
         "Estado de saída: 0 se tudo confere, 1 se algo difere ou falta, 2 se a\n"
         "verificação não pôde ser feita.\n";
}

Arguments parse_arguments(std::span<const NativeString> given) {
  return ArgumentReader(given).read();
}

// No default goes with this question, whereas `ask_directory` passes one by address and shows it
// in the prompt.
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
  std::vector<std::string_view> names;
  // In the order of `choices`, because the menu's answer is used below as an index into that span.
  for (const HashAlgorithm algorithm : choices) names.push_back(display_name(algorithm));
  auto choice = ask_menu(
      in, out,
      fmt::format("\nA lista não diz o algoritmo dos hashes de {} dígitos. Qual é?\n", hex_digits),
      names);
  if (!choice) return fail(std::move(choice.error()));
  return choices[*choice];
}

}  // namespace quenvale::verify
