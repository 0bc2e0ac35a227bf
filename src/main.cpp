// The process entry and the run driver: one run of the dialogue, the listing,
// the hashing and the writing of the two checksum files.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "console/output_directory.hpp"
#include "console/progress.hpp"
#include "console/prompts.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "hashing/file_digest.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"
#include "platform/platform.hpp"
#include "results/checksum_files.hpp"
#include "results/result_store.hpp"

namespace quenvale {
namespace {

using platform::Path;

constexpr std::string_view IMPLEMENTATION_REMARK = "(C++)";
constexpr std::string_view VERSION = "2026.2.25";
constexpr std::string_view PROJECT_URL = "https://quenvale.dev";

constexpr std::string_view FINISH_CONTEXT = "Falha ao finalizar gravação dos arquivos de saída.";

struct RunSettings {
  InputMode input_mode = InputMode::File;
  Path input_path;
  bool show_relative = false;
  std::vector<HashAlgorithm> algorithms;
  Path base_directory;
  Path output_directory;
  StoreKind store_kind = StoreKind::Ram;
};

void print(std::string_view text) { platform::standard_output() << text; }

void print_banner() {
  print(fmt::format("=== Quenvale {} - Versão: {} ===\n", IMPLEMENTATION_REMARK, VERSION));
  print(fmt::format("-- Acesse: {} --\n", PROJECT_URL));
}

Status add_records(ResultStore& store, const std::vector<DigestResult>& digests,
                   std::string_view file_display) {
  for (const DigestResult& digest : digests) {
    auto added = store.add_record(digest.hex, display_name(digest.algorithm), file_display);
    if (!added) return added;
  }
  return {};
}

Status finish_store(ResultStore& store, const OutputPaths& outputs) {
  auto finished = store.finish(outputs.text_path, outputs.csv_path);
  if (!finished) return fail(std::move(finished.error()).context(std::string(FINISH_CONTEXT)));
  return {};
}

double elapsed_seconds(std::chrono::steady_clock::duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
  return std::max(seconds, 0.000001);
}

Status hash_single_file(const RunSettings& settings, platform::PathView path,
                        std::string_view file_display, ResultStore& store,
                        const OutputPaths& outputs) {
  auto info = platform::file_info(path);
  if (!info) {
    return fail(std::move(info.error()).context("Não foi possível obter o tamanho do arquivo."));
  }
  const std::uint64_t size = info->size;

  std::vector<DigestResult> digests;
  {
    ConsoleProgress bar(size);
    bar.apply_template(BYTE_COUNT_TEMPLATE);
    bar.set_text("Calculando hash...");
    const auto started = std::chrono::steady_clock::now();
    auto hashed = hash_file(path, settings.algorithms, &bar);
    if (!hashed) return fail(std::move(hashed.error()));  // the bar's line is erased here
    bar.complete("Hash finalizado.");
    digests = std::move(*hashed);

    const double seconds = elapsed_seconds(std::chrono::steady_clock::now() - started);
    const double megabytes = static_cast<double>(size) / 1'048'576.0;
    print(fmt::format("Leitura+hash: {:.1f} MB em {:.2f}s ({:.1f} MB/s)\n", megabytes, seconds,
                      megabytes / seconds));
  }

  auto added = add_records(store, digests, file_display);
  if (!added) return added;
  return finish_store(store, outputs);
}

// One record per file and algorithm, in list order and selection order. Each
// block of digests is given back once its records are out, so the digests and
// the records never both stay whole in memory.
Status hand_over(DigestTable& table, std::span<const HashAlgorithm> algorithms,
                 const TextList& displays, ResultStore& store) {
  char hex[2 * MAX_DIGEST_LENGTH];
  for (std::size_t file = 0; file < table.files(); ++file) {
    std::span<const std::byte> row = table.row(file);
    for (const HashAlgorithm algorithm : algorithms) {
      const std::size_t length = digest_length(algorithm);
      write_lower_hex(row.first(length), hex);
      row = row.subspan(length);
      auto added = store.add_record(std::string_view(hex, 2 * length), display_name(algorithm),
                                    displays[file]);
      if (!added) return added;
    }
    table.release_rows_before(file + 1);
  }
  return {};
}

Status hash_many_files(const RunSettings& settings, const PathList& paths,
                       const TextList& displays, ResultStore& store, const OutputPaths& outputs) {
  ConsoleProgress bar(paths.size());
  bar.apply_template(FILE_COUNT_TEMPLATE);
  bar.set_text("Calculando hashes...");
  auto hashed = hash_files_parallel(paths, settings.algorithms, bar);
  if (!hashed) return fail(std::move(hashed.error()));  // the bar's line is erased here
  bar.complete("Hashes calculados. Gravando arquivos...");

  // The table is in list order by construction: row i is file i.
  auto added = hand_over(*hashed, settings.algorithms, displays, store);
  if (!added) return added;
  return finish_store(store, outputs);
}

Status run(std::istream& in, std::ostream& out) {
  print_banner();

  RunSettings settings;
  auto mode = ask_input_mode(in, out);
  if (!mode) return fail(std::move(mode.error()));
  settings.input_mode = *mode;

  auto input_path = ask_input_path(in, out, settings.input_mode);
  if (!input_path) return fail(std::move(input_path.error()));
  settings.input_path = platform::typed_path(*input_path);

  if (settings.input_mode == InputMode::Recursive) {
    auto show_relative = ask_show_relative(in, out);
    if (!show_relative) return fail(std::move(show_relative.error()));
    settings.show_relative = *show_relative;
  }

  auto algorithms = ask_algorithms(in, out);
  if (!algorithms) return fail(std::move(algorithms.error()));
  settings.algorithms = std::move(*algorithms);

  auto base = default_output_directory(settings.input_mode, settings.input_path);
  if (!base) return fail(std::move(base.error()));
  settings.base_directory = *base;

  auto output_directory = choose_output_directory(in, out, settings.base_directory);
  if (!output_directory) return fail(std::move(output_directory.error()));
  settings.output_directory = std::move(*output_directory);

  const OutputPaths outputs = output_paths(settings.output_directory, platform::local_time_now());

  auto files = list_input_files(settings.input_mode, settings.input_path);
  if (!files) return fail(std::move(files.error()));
  if (files->empty()) {
    print("Nenhum arquivo encontrado para processar.\n");
    return {};
  }

  // The workers start while the store question and the display paths are
  // under way. Not before the listing: a run that finds nothing to hash would
  // end while its threads were still being made.
  if (files->size() > 1) warm_up_batch_pool();

  auto store_kind = ask_store_kind(in, out, files->size(), settings.algorithms.size());
  if (!store_kind) return fail(std::move(store_kind.error()));
  settings.store_kind = *store_kind;
  ResultStore store = create_store(settings.store_kind, out);

  TextList displays;
  for (std::size_t i = 0; i < files->size(); ++i) {
    displays.push_back(display_path(files->path(i), settings.input_mode, settings.show_relative,
                                    settings.base_directory));
  }

  print(fmt::format("\nArquivos encontrados: {}\n", files->size()));
  print("Saída (será criada somente ao final):\n");
  print(fmt::format(" - {}\n", path_text(outputs.text_path)));
  print(fmt::format(" - {}\n", path_text(outputs.csv_path)));
  print("\n");
  out.flush();

  auto hashed = files->size() == 1
                    ? hash_single_file(settings, files->path(0), displays.front(), store, outputs)
                    : hash_many_files(settings, *files, displays, store, outputs);
  if (!hashed) return hashed;

  print("\nConcluído.\n");
  return {};
}

}  // namespace
}  // namespace quenvale

int main() {
  // The dialogue uses only the C++ streams, which need not keep in step with C stdio.
  std::ios::sync_with_stdio(false);
  std::ostream& out = quenvale::platform::standard_output();
  auto result = quenvale::run(quenvale::platform::standard_input(), out);
  out.flush();
  if (!result) {
    quenvale::platform::write_stderr(fmt::format("\nERRO: {}\n", result.error().render()));
    quenvale::platform::end_process(EXIT_FAILURE);
  }
  quenvale::platform::end_process(EXIT_SUCCESS);
}
