#include "results/result_store.hpp"

#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "console/prompts.hpp"
#include "results/json_lines.hpp"

namespace quenvale {

namespace {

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

}  // namespace

Result<StoreKind> ask_store_kind(std::istream& in, std::ostream& out, std::uint64_t file_count,
                                 std::uint64_t algorithm_count) {
  const std::string question = store_question(saturating_product(file_count, algorithm_count));
  for (;;) {
    print_question(out, question);
    auto answer = read_answer(in, AtEndOfInput::EmptyAnswer);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty() || *answer == "1") return StoreKind::Ram;
    if (*answer == "2") return StoreKind::Temp;
    out << "Opção inválida. Tente novamente.\n";
  }
}

ResultStore create_store(StoreKind kind, std::ostream& out, const platform::Path& temp_directory) {
  if (kind == StoreKind::Temp) {
    // Without a temporary directory the bare name would land in the current one.
    if (!temp_directory.empty()) {
      platform::Path temp_path = temp_directory / TEMP_FILE_NAME;
      // The directory is shared and the name fixed: the file must be ours, not
      // a link, and not in use by another run, or it is not used at all.
      if (auto file = platform::File::open_locked_private(temp_path)) {
        return ResultStore(ResultStore::TempFileRecords{std::move(temp_path),
                                                        BufferedSink::file(std::move(*file))});
      }
    }
    out << "Não foi possível utilizar o diretório de arquivos temporários. "
           "Será utilizada a memória RAM.\n";
  }
  return ResultStore(ResultStore::MemoryRecords{BufferedSink::memory(MEMORY_STORE_RESERVE),
                                                CsvRowWriter::to_memory(MEMORY_STORE_RESERVE)});
}

Status ResultStore::add_record(std::string_view hash, std::string_view algorithm,
                               std::string_view file_display) {
  if (auto* memory = std::get_if<MemoryRecords>(&records_)) {
    // A memory sink cannot fail.
    (void)memory->text_content.append(text_line_size(hash, algorithm, file_display), [&](std::string& out) {
      append_text_line(out, hash, algorithm, file_display);
    });
    return memory->csv_writer.write_row(hash, algorithm, file_display);
  }
  auto& temp = std::get<TempFileRecords>(records_);
  if (!temp.temp_writer) return fail("Arquivo temporário JSON não está disponível.");
  return temp.temp_writer->append(json_record_bound(hash, algorithm, file_display), [&](std::string& out) {
    append_json_record(out, hash, algorithm, file_display);
  });
}

Status ResultStore::finish(const platform::Path& text_path, const platform::Path& csv_path) {
  if (auto* memory = std::get_if<MemoryRecords>(&records_)) {
    return finish_memory(*memory, text_path, csv_path);
  }
  return finish_temp_file(std::get<TempFileRecords>(records_), text_path, csv_path);
}

Status ResultStore::finish_memory(MemoryRecords& records, const platform::Path& text_path,
                                  const platform::Path& csv_path) {
  if (auto flushed = records.csv_writer.flush(); !flushed) return flushed;
  (void)records.text_content.flush();
  return write_whole_outputs(text_path, records.text_content.memory_pieces(), csv_path,
                             records.csv_writer.memory_pieces());
}

Status ResultStore::finish_temp_file(TempFileRecords& records, const platform::Path& text_path,
                                     const platform::Path& csv_path) {
  if (!records.temp_writer) {
    return fail(Error("Arquivo temporário JSON não está disponível.")
                    .context(fmt::format("Falha ao abrir temporário {}", path_text(records.temp_path))));
  }
  BufferedSink writer = std::move(*records.temp_writer);
  records.temp_writer.reset();
  if (auto flushed = writer.flush(); !flushed) {
    writer.close();
    return flushed;
  }
  // The records are read back through the descriptor that wrote them, which
  // still holds the lock: nobody can swap the file between writing and reading.
  platform::File& temp_file = writer.file();
  if (auto rewound = temp_file.rewind(); !rewound) {
    writer.close();
    return fail(std::move(rewound.error())
                    .context(fmt::format("Falha ao abrir temporário {}", path_text(records.temp_path))));
  }

  auto outputs = ChecksumFileWriter::open(text_path, csv_path);
  if (!outputs) return fail(std::move(outputs.error()));
  auto copied = read_temp_records(
      temp_file, [&](const TempRecordOwned& record) { return outputs->write_record(record); });
  if (!copied) return copied;
  if (auto flushed = outputs->flush_csv(); !flushed) return flushed;

  // Deleted while still locked, so a run that opened the name meanwhile cannot
  // have taken the file over.
  (void)platform::remove_file(records.temp_path);
  writer.close();
  outputs->close();
  return {};
}

}  // namespace quenvale
