/*
 * Turns a record's hash, algorithm and display path into a text line and a CSV row, and gets both
 * to memory or disk. The append functions only build bytes in a string; sizes computed beforehand
 * tell the sinks how much room a record may need. Finished content goes through `write_whole_file`
 * one file after the other, while `ChecksumFileWriter` feeds two buffered sinks record by record.
 * In both, the text side goes first and its failure ends the step before the CSV side is tried.
 */
#include "results/checksum_files.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "results/byte_scan.hpp"

namespace quenvale {

namespace {

void append_csv_field(std::string& out, std::string_view field) {
  // The scan returns the field's size when it finds nothing special, so an empty field (0 == 0)
  // takes this path and is written as nothing, without quotes.
  if (find_csv_special(field) == field.size()) {
    out.append(field);
    return;
  }
  out.push_back('"');
  // Each pass copies up to and including the next quote, adds a second one and drops that part
  // from the view. For a"b the first pass appends a"" and leaves b, which the append after the
  // loop writes, giving "a""b".
  for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
    out.append(field.substr(0, quote + 1));
    out.push_back('"');
    field.remove_prefix(quote + 1);
  }
  out.append(field);
  out.push_back('"');
}

// A row's fields each at most doubled by quoting, two quotes each, two commas, LF.
std::size_t csv_row_bound(std::string_view hash, std::string_view algorithm,
                          std::string_view file_display) {
  // The bound can be reached: three fields of one quote each become four bytes apiece, so 12 + 2
  // commas + LF = 15 = 2 * 3 + 9. A change to the row layout must change this too.
  return 2 * (hash.size() + algorithm.size() + file_display.size()) + 9;
}

}  // namespace

Status write_whole_file(const platform::Path& path, std::span<const std::string_view> pieces) {
  auto file = platform::File::create(path);
  if (!file) return fail(std::move(file.error()));
  return write_whole_file(std::move(*file), pieces);
}

Status write_whole_file(platform::File file, std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (auto written = file.write_all(piece); !written) return written;
  }
  // Sync needs the file still open, so it comes before the close, whose own result is also passed
  // on.
  if (auto synced = file.sync(); !synced) return synced;
  return file.close();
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
  line.reserve(text_line_size(hash, algorithm, file_display));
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
  // A failure here can concern earlier rows, since the sink writes only once its buffer is full.
  return sink_.append(csv_row_bound(hash, algorithm, file_display), [&](std::string& out) {
    append_csv_row(out, hash, algorithm, file_display);
  });
}

Status write_whole_outputs(const platform::Path& text_path,
                           std::span<const std::string_view> text_pieces,
                           const platform::Path& csv_path,
                           std::span<const std::string_view> csv_pieces) {
  if (auto written = write_whole_file(text_path, text_pieces); !written) {
    return fail(std::move(written.error())
                    .context(fmt::format("Falha ao escrever {}", platform::path_text(text_path))));
  }
  if (auto written = write_whole_file(csv_path, csv_pieces); !written) {
    return fail(std::move(written.error())
                    .context(fmt::format("Falha ao escrever {}", platform::path_text(csv_path))));
  }
  return {};
}

Status write_whole_outputs(const platform::Path& text_path, std::string_view text_bytes,
                           const platform::Path& csv_path, std::string_view csv_bytes) {
  // The spans point at this function's own parameters, which outlive the call they are passed to.
  return write_whole_outputs(text_path, std::span(&text_bytes, 1), csv_path,
                             std::span(&csv_bytes, 1));
}

Result<ChecksumFileWriter> ChecksumFileWriter::open(const platform::Path& text_path,
                                                    const platform::Path& csv_path) {
  auto text = platform::File::create(text_path);
  if (!text) {
    return fail(std::move(text.error())
                    .context(fmt::format("Falha ao criar {}", platform::path_text(text_path))));
  }
  auto csv = platform::File::create(csv_path);
  if (!csv) {
    (void)text->close();
    return fail(std::move(csv.error())
                    .context(fmt::format("Falha ao criar {}", platform::path_text(csv_path))));
  }
  return ChecksumFileWriter(BufferedSink::file(std::move(*text), TEXT_WRITE_BUFFER_SIZE),
                            CsvRowWriter::to_file(std::move(*csv)));
}

ChecksumFileWriter ChecksumFileWriter::in_memory(std::size_t reserve) {
  return ChecksumFileWriter(BufferedSink::memory(reserve), CsvRowWriter::to_memory(reserve));
}

Status ChecksumFileWriter::write_record(std::string_view hash, std::string_view algorithm,
                                        std::string_view file_display) {
  auto line = text_.append(text_line_size(hash, algorithm, file_display), [&](std::string& out) {
    append_text_line(out, hash, algorithm, file_display);
  });
  // Stopping here keeps a row out of the CSV when its text line was refused.
  if (!line) return line;
  return csv_.write_row(hash, algorithm, file_display);
}

Status ChecksumFileWriter::flush() {
  // When this fails, the CSV rows stay in their buffer, untouched.
  if (auto flushed = text_.flush(); !flushed) return flushed;
  return csv_.flush();
}

Status ChecksumFileWriter::sync() {
  if (auto synced = text_.sync(); !synced) return synced;
  return csv_.sync();
}

Status ChecksumFileWriter::close() {
  Status text = text_.close();
  Status csv = csv_.close();
  return text ? csv : text;
}

}  // namespace quenvale
