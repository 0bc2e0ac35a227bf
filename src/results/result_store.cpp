#include "results/result_store.hpp"

#include <ostream>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "results/json_lines.hpp"

namespace quenvale {

namespace {

constexpr std::string_view TEMP_FILE_GONE = "Arquivo temporário JSON não está disponível.";

// The two checksum files from just before they are created until the run
// has them whole: an interruption meanwhile deletes both, since a list cut
// short would check as a smaller whole one. A failure leaves them, and the
// run says so.
struct OutputsRemovedIfInterrupted {
  platform::RemovedIfInterrupted text, csv;
  OutputsRemovedIfInterrupted(const platform::Path& text_path, const platform::Path& csv_path)
      : text(text_path), csv(csv_path) {}
};

Error temp_file_failure(Error cause, const platform::Path& temp_path) {
  return std::move(cause).context(
      fmt::format("Falha ao abrir temporário {}", platform::path_text(temp_path)));
}

}  // namespace

ResultStore create_store(StoreKind kind, std::ostream& out, const platform::Path& temp_directory) {
  if (kind == StoreKind::Temp) {
    // Without a temporary directory the bare name would land in the current one.
    if (!temp_directory.empty()) {
      platform::Path temp_path = temp_directory / TEMP_FILE_NAME;
      // The directory is shared and the name fixed: the file must be ours, not
      // a link, and not in use by another run, or it is not used at all.
      if (auto file = platform::File::open_locked_private(temp_path)) {
        platform::RemovedIfInterrupted removal(temp_path);
        return ResultStore(ResultStore::TempFileRecords{
            std::move(temp_path), BufferedSink::file(std::move(*file)), std::move(removal)});
      }
    }
    out << "Não foi possível utilizar o diretório de arquivos temporários. "
           "Será utilizada a memória RAM.\n";
  }
  return ResultStore(
      ResultStore::MemoryRecords{ChecksumFileWriter::in_memory(MEMORY_STORE_RESERVE)});
}

Status ResultStore::add_record(std::string_view hash, std::string_view algorithm,
                               std::string_view file_display) {
  if (auto* memory = std::get_if<MemoryRecords>(&records_)) {
    return memory->checksum_content.write_record(hash, algorithm, file_display);
  }
  auto& temp = std::get<TempFileRecords>(records_);
  if (!temp.temp_writer) return fail(std::string(TEMP_FILE_GONE));
  return temp.temp_writer->append(
      json_record_bound(hash, algorithm, file_display),
      [&](std::string& out) { append_json_record(out, hash, algorithm, file_display); });
}

Status ResultStore::finish(const platform::Path& text_path, const platform::Path& csv_path) {
  if (auto* memory = std::get_if<MemoryRecords>(&records_)) {
    return finish_memory(*memory, text_path, csv_path);
  }
  return finish_temp_file(std::get<TempFileRecords>(records_), text_path, csv_path);
}

Status ResultStore::finish_memory(MemoryRecords& records, const platform::Path& text_path,
                                  const platform::Path& csv_path) {
  ChecksumFileWriter& content = records.checksum_content;
  if (auto flushed = content.flush(); !flushed) return flushed;
  const OutputsRemovedIfInterrupted removal(text_path, csv_path);
  return write_whole_outputs(text_path, content.text_pieces(), csv_path, content.csv_pieces());
}

Status ResultStore::finish_temp_file(TempFileRecords& records, const platform::Path& text_path,
                                     const platform::Path& csv_path) {
  if (!records.temp_writer) {
    return fail(temp_file_failure(Error(std::string(TEMP_FILE_GONE)), records.temp_path));
  }
  BufferedSink writer = std::move(*records.temp_writer);
  records.temp_writer.reset();
  // On the device before it is read back: a write lost on the way there is
  // reported as the write error it is.
  if (auto synced = writer.sync(); !synced) {
    (void)writer.close();
    return synced;
  }
  // The records are read back through the descriptor that wrote them, which
  // still holds the lock: nobody can swap the file between writing and reading.
  platform::File& temp_file = writer.file();
  if (auto rewound = temp_file.rewind(); !rewound) {
    (void)writer.close();
    return fail(temp_file_failure(std::move(rewound.error()), records.temp_path));
  }

  // Released last, once the store has gone too: until then the run is not done.
  const OutputsRemovedIfInterrupted outputs_removal(text_path, csv_path);
  auto outputs = ChecksumFileWriter::open(text_path, csv_path);
  if (!outputs) return fail(std::move(outputs.error()));
  auto copied = read_temp_records(temp_file, [&](const TempRecordOwned& record) {
    return outputs->write_record(record.hash, record.algorithm, record.file_display);
  });
  if (!copied) return copied;
  if (auto synced = outputs->sync(); !synced) return synced;
  // The records' only other copy goes once both files are complete and closed.
  if (auto closed = outputs->close(); !closed) return closed;

  // Deleted while still locked, so a run that opened the name meanwhile cannot
  // have taken the file over.
  records.removal.release();
  (void)platform::remove_file(records.temp_path);
  (void)writer.close();
  return {};
}

}  // namespace quenvale
