/*
 * Settles the output directory in two stages: a loop entered only when the default fails the write
 * probe, then a single offer to name another place. The directory the first stage settles on
 * becomes the fallback of the second. Whatever comes out has therefore passed the probe during
 * this dialogue, though the probe speaks only for the moment it ran.
 */
#include "console/output_directory.hpp"

#include <istream>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "dialogue/answers.hpp"
#include "dialogue/path_question.hpp"
#include "platform/files.hpp"
#include "results/output_names.hpp"

namespace quenvale {

namespace {

constexpr std::string_view OUTPUT_DIRECTORY_PROMPT = "Diretório de saída: ";

// Loops until the user names a writable directory; the old default is no
// choice because nothing could be written there.
Result<platform::Path> insist_on_writable_directory(std::istream& in, std::ostream& out,
                                                    const platform::Path& unwritable) {
  out << fmt::format(
      "\n"
      "Não tenho permissão de escrita no diretório padrão:\n"
      " - {}\n"
      "Digite um diretório para salvar os arquivos de checksum.\n",
      platform::path_text(unwritable));
  for (;;) {
    print_question(out, OUTPUT_DIRECTORY_PROMPT);
    // There is no usable default to fall back on here, so the end of input has to be an error;
    // taken as an empty answer it would repeat the question forever.
    auto answer = read_answer(in, AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    const platform::Path candidate = platform::typed_path(*answer);
    // An empty path would stand for the working directory, so a bare Enter is refused by name
    // before the other tests.
    if (answer->empty()) {
      out << EMPTY_PATH;
    } else if (!platform::is_directory(candidate)) {
      out << "Isso não é um diretório válido.\n";
    } else if (!probe_write_access(candidate)) {
      out << "Ainda sem permissão de escrita nesse diretório. Tente outro.\n";
    } else {
      return candidate;
    }
  }
}

// Asked once: an answer that cannot be used falls back to the default.
platform::Path offer_other_directory(std::istream& in, std::ostream& out,
                                     const platform::Path& default_directory) {
  const std::string shown = platform::path_text(default_directory);
  print_question(out, fmt::format("\n"
                                  "Indique o local para salvar o arquivo com o cálculo do hash\n"
                                  "(Enter = padrão: {})\n"
                                  "{}",
                                  shown, OUTPUT_DIRECTORY_PROMPT));
  // Here the end of input counts as Enter and picks the default. A failed read does the same
  // below, which is why this function returns a plain path and not a Result.
  auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
  if (!answer) {
    out << fmt::format("Entrada inválida. Usando padrão: {}\n", shown);
    return default_directory;
  }
  if (answer->empty()) return default_directory;
  const platform::Path candidate = platform::typed_path(*answer);
  if (!platform::is_directory(candidate)) {
    out << fmt::format("Local informado não é um diretório válido. Usando padrão: {}\n", shown);
    return default_directory;
  }
  if (!probe_write_access(candidate)) {
    out << fmt::format("Sem permissão de escrita no local informado. Usando padrão: {}\n", shown);
    return default_directory;
  }
  return candidate;
}

}  // namespace

bool probe_write_access(const platform::Path& directory) {
  const platform::Path probe = probe_path(directory);
  // Private and never through a link: the directory may be shared with others,
  // who could otherwise point the name at a file of ours.
  auto file = platform::File::create_private(probe);
  if (!file) return false;
  // The outcome of the write is kept before the cleanup, whose own failures do not change the
  // answer. A file that can be created but not written, as on a full disk, still counts as no
  // access.
  const bool written = file->write_all("test").has_value();
  (void)platform::remove_file(probe);
  (void)file->close();
  return written;
}

Result<platform::Path> choose_output_directory(std::istream& in, std::ostream& out,
                                               const platform::Path& default_directory) {
  platform::Path writable_default = default_directory;
  if (!probe_write_access(writable_default)) {
    auto chosen = insist_on_writable_directory(in, out, writable_default);
    if (!chosen) return fail(std::move(chosen.error()));
    writable_default = std::move(*chosen);
  }
  // The fallback has been probed by now, so the offer returns it without a second test. If the
  // default /a is refused and the user types a writable /b, the offer shows /b as its default and
  // Enter returns /b.
  return offer_other_directory(in, out, writable_default);
}

}  // namespace quenvale
