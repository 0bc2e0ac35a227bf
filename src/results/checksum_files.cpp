#include "results/checksum_files.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quenvale {

namespace {

std::string stamp(const std::tm& local) {
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, TIMESTAMP_FORMAT, &local);
  return std::string(text, length);
}

void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
    out.append(field.substr(0, quote + 1));
    out.push_back('"');
    field.remove_prefix(quote + 1);
  }
  out.append(field);
  out.push_back('"');
}

Status write_whole_file(const platform::Path& path, std::string_view bytes) {
  auto file = platform::File::create(path);
  if (!file) return fail(std::move(file.error()));
  if (auto written = file->write_all(bytes); !written) return written;
  return file->close();
}

}  // namespace

OutputPaths output_paths(const platform::Path& output_directory, const std::tm& local) {
  const std::string time_stamp = stamp(local);
  return {output_directory / fmt::format("checksum_{}.txt", time_stamp),
          output_directory / fmt::format("checksum_{}.csv", time_stamp)};
}

void append_text_line(std::string& out, std::string_view hash, std::string_view algorithm,
                      std::string_view file_display) {
  out.append(hash);
  out.push_back(' ');
  out.append(algorithm);
  out.push_back(' ');
  out.append(file_display);
  out.push_back('\n');
}

std::string text_line(std::string_view hash, std::string_view algorithm,
                      std::string_view file_display) {
  std::string line;
  line.reserve(hash.size() + algorithm.size() + file_display.size() + 3);
  append_text_line(line, hash, algorithm, file_display);
  return line;
}

void append_csv_row(std::string& out, std::string_view hash, std::string_view algorithm,
                    std::string_view file_display) {
  append_csv_field(out, hash);
  out.push_back(',');
  append_csv_field(out, algorithm);
  out.push_back(',');
  append_csv_field(out, file_display);
  out.push_back('\n');
}

Status CsvRowWriter::write_row(std::string_view hash, std::string_view algorithm,
                               std::string_view file_display) {
  return sink_.append([&](std::string& out) { append_csv_row(out, hash, algorithm, file_display); });
}

Status write_whole_outputs(const platform::Path& text_path, std::string_view text_bytes,
                           const platform::Path& csv_path, std::string_view csv_bytes) {
  if (auto written = write_whole_file(text_path, text_bytes); !written) {
    return fail(std::move(written.error()).context(fmt::format("Falha ao escrever {}", path_text(text_path))));
  }
  if (auto written = write_whole_file(csv_path, csv_bytes); !written) {
    return fail(std::move(written.error()).context(fmt::format("Falha ao escrever {}", path_text(csv_path))));
  }
  return {};
}

Result<ChecksumFileWriter> ChecksumFileWriter::open(const platform::Path& text_path,
                                                    const platform::Path& csv_path) {
  auto text = platform::File::create(text_path);
  if (!text) {
    return fail(std::move(text.error()).context(fmt::format("Falha ao criar {}", path_text(text_path))));
  }
  auto csv = platform::File::create(csv_path);
  if (!csv) {
    (void)text->close();
    return fail(std::move(csv.error()).context(fmt::format("Falha ao criar {}", path_text(csv_path))));
  }
  return ChecksumFileWriter(BufferedSink::file(std::move(*text)),
                            CsvRowWriter::to_file(std::move(*csv)));
}

Status ChecksumFileWriter::write_record(const TempRecordOwned& record) {
  auto line = text_.append([&](std::string& out) {
    append_text_line(out, record.hash, record.algorithm, record.file_display);
  });
  if (!line) return line;
  return csv_.write_row(record.hash, record.algorithm, record.file_display);
}

Status ChecksumFileWriter::flush_csv() {
  if (auto flushed = text_.flush(); !flushed) return flushed;
  return csv_.flush();
}

void ChecksumFileWriter::close() {
  text_.close();
  csv_.close();
}

}  // namespace quenvale
