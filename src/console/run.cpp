#include "console/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/packed_strings.hpp"
#include "common/version.hpp"
#include "console/listing_line.hpp"
#include "console/output_directory.hpp"
#include "console/prompts.hpp"
#include "dialogue/bar_texts.hpp"
#include "engine/listing_hash.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/file_digest.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "results/checksum_files.hpp"
#include "results/output_names.hpp"
#include "results/result_store.hpp"

namespace quenvale {
namespace {

using platform::Path;
using platform::PathList;
using platform::PathView;

constexpr std::string_view IMPLEMENTATION_REMARK = "(C++)";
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

void print_banner(std::ostream& out) {
  out << fmt::format("=== Quenvale {} - Versão: {} ===\n", IMPLEMENTATION_REMARK, VERSION);
  out << fmt::format("-- Acesse: {} --\n", PROJECT_URL);
}

// The dialogue before anything is listed: what to hash, with which
// algorithms, and where the checksum files go. The store is asked for later,
// once the number of files is known.
Result<RunSettings> settle_run_settings(std::istream& in, std::ostream& out) {
  RunSettings settings;
  auto mode = ask_input_mode(in, out);
  if (!mode) return fail(std::move(mode.error()));
  settings.input_mode = *mode;

  auto input_path = ask_input_path(in, out, settings.input_mode);
  if (!input_path) return fail(std::move(input_path.error()));
  settings.input_path = std::move(*input_path);

  if (settings.input_mode == InputMode::Recursive) {
    auto show_relative = ask_show_relative(in, out);
    if (!show_relative) return fail(std::move(show_relative.error()));
    settings.show_relative = *show_relative;
  }

  auto algorithms = ask_algorithms(in, out);
  if (!algorithms) return fail(std::move(algorithms.error()));
  settings.algorithms = std::move(*algorithms);

  auto base = base_directory(settings.input_mode, settings.input_path);
  if (!base) return fail(std::move(base.error()));
  settings.base_directory = std::move(*base);

  // By default the checksum files go beside the input: into the base directory.
  auto output_directory = choose_output_directory(in, out, settings.base_directory);
  if (!output_directory) return fail(std::move(output_directory.error()));
  settings.output_directory = std::move(*output_directory);
  return settings;
}

TextList form_display_paths(const PathList& files, const RunSettings& settings) {
  TextList displays;
  for (std::size_t i = 0; i < files.size(); ++i) {
    displays.push_back(display_path(files.path(i), settings.input_mode, settings.show_relative,
                                    settings.base_directory));
  }
  return displays;
}

void print_listing_summary(std::ostream& out, std::size_t file_count, const OutputPaths& outputs) {
  out << fmt::format("\nArquivos encontrados: {}\n", file_count);
  out << "Saída (será criada somente ao final):\n";
  out << fmt::format(" - {}\n", platform::path_text(outputs.text_path));
  out << fmt::format(" - {}\n", platform::path_text(outputs.csv_path));
  out << "\n";
  out.flush();
}

double elapsed_seconds(std::chrono::steady_clock::duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1'000'000'000.0;
  return std::max(seconds, 0.000001);
}

// The throughput line of a run of one file, which times the read and the
// hashing alone.
void print_throughput(std::ostream& out, std::uint64_t size, std::chrono::nanoseconds elapsed) {
  const double seconds = elapsed_seconds(elapsed);
  const double megabytes = static_cast<double>(size) / 1'048'576.0;
  out << fmt::format("Leitura+hash: {:.1f} MB em {:.2f}s ({:.1f} MB/s)\n", megabytes, seconds,
                     megabytes / seconds);
}

// One record per file and algorithm, in list order and selection order. Each
// block of digests is given back once its records are out, so the digests and
// the records never both stay whole in memory.
Status store_records(DigestTable& table, const TextList& displays, ResultStore& store) {
  char hex[2 * MAX_DIGEST_LENGTH];
  for (std::size_t file = 0; file < table.files(); ++file) {
    for (const HashAlgorithm algorithm : table.algorithms()) {
      const std::size_t length = digest_length(algorithm);
      write_lower_hex(table.digest(file, algorithm), hex);
      auto added = store.add_record(std::string_view(hex, 2 * length), display_name(algorithm),
                                    displays[file]);
      if (!added) return added;
    }
    table.release_rows_before(file + 1);
  }
  return {};
}

// The listing, which hands the files over as it finds them. A tree's listing
// that lasts shows a line, erased before anything else is printed.
Status list_files(const RunSettings& settings, PathList& files, ListingObserver& feed,
                  const RunSystem& system) {
  if (settings.input_mode == InputMode::File) {
    return list_input_files(settings.input_mode, settings.input_path, files, &feed);
  }
  ListingLine line(feed, system.listing_target);
  return list_input_files(settings.input_mode, settings.input_path, files, &line);
}

Status write_checksum_files(ResultStore& store, const OutputPaths& outputs) {
  auto finished = store.finish(outputs.text_path, outputs.csv_path);
  if (!finished) return fail(std::move(finished.error()).context(std::string(FINISH_CONTEXT)));
  return {};
}

}  // namespace

RunSystem RunSystem::of_this_process() {
  // Drawn over the row that holds the cursor, the listing's line would
  // overwrite a question that no typed answer has ended.
  return RunSystem{
      DrawTarget::standard_error(), platform::temp_directory(), platform::local_time_now,
      platform::answer_ends_row() ? DrawTarget::standard_error() : DrawTarget::hidden()};
}

// The order of work: the files are hashed as they are listed, while the
// listing goes on and while the store question waits for its answer; a run
// of one file is hashed on its own once it is known to be alone. What is
// printed, and when, is the same as if each step waited for the one before.
Status run(std::istream& in, std::ostream& out, const RunSystem& system) {
  print_banner(out);
  auto settings = settle_run_settings(in, out);
  if (!settings) return fail(std::move(settings.error()));
  const OutputPaths outputs = output_paths(settings->output_directory, system.local_time());

  // The hashing holds the list and the digests: dropped when the run ends
  // early, it stops and takes them along. Time is kept for the bar only where
  // it is drawn: a clock read per file.
  BarStatus bar(system.bar_target,
                {std::string(HASHING_FILES), "Hashes calculados. Gravando arquivos..."});
  ListingHash hashing(settings->algorithms, bar, nullptr,
                      system.bar_target.write ? ProgressClock(steady_clock_now) : ProgressClock());
  PathList& files = hashing.files();

  auto listed = list_files(*settings, files, hashing, system);
  if (!listed) return fail(std::move(listed.error()));
  if (files.empty()) {
    out << "Nenhum arquivo encontrado para processar.\n";
    return {};
  }

  auto store_kind = ask_store_kind(in, out, files.size(), settings->algorithms.size());
  if (!store_kind) return fail(std::move(store_kind.error()));
  settings->store_kind = *store_kind;
  ResultStore store = create_store(settings->store_kind, out, system.temp_directory);

  const TextList displays = form_display_paths(files, *settings);
  print_listing_summary(out, files.size(), outputs);

  // Its time is the hashing's: from the first file handed over to the last
  // one hashed, which may have been while the store question waited.
  if (auto hashed = hashing.finish(); !hashed) return hashed;
  if (files.size() == 1) print_throughput(out, bar.last_total(), bar.last_elapsed());
  if (auto stored = store_records(hashing.digests(), displays, store); !stored) return stored;
  if (auto written = write_checksum_files(store, outputs); !written) return written;

  out << "\nConcluído.\n";
  return {};
}

}  // namespace quenvale
