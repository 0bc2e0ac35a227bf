#pragma once
/// The two checksum files of a run: their layouts, and the two ways of
/// writing them (whole from memory, or record by record). Their names are
/// output_names.hpp's.
///
/// Writers own the files they open and close them when dropped. Main thread
/// only; nothing here is shared between threads.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "results/buffered_sink.hpp"

namespace quenvale {

/// The text file's own write buffer when written record by record: large, so
/// that a long run makes few writes.
inline constexpr std::size_t TEXT_WRITE_BUFFER_SIZE = std::size_t{256} << 10;

/// One line of the text file appended to `out`: hash, space, algorithm,
/// space, display path, LF.
void append_text_line(std::string& out, std::string_view hash, std::string_view algorithm,
                      std::string_view file_display);

/// The size of a text line of these fields.
constexpr std::size_t text_line_size(std::string_view hash, std::string_view algorithm,
                                     std::string_view file_display) {
  return hash.size() + algorithm.size() + file_display.size() + 3;
}

/// One CSV row appended to `out`: three fields, each quoted only when it holds a
/// comma, a double quotation mark, CR or LF (quotes doubled), LF terminated.
void append_csv_row(std::string& out, std::string_view hash, std::string_view algorithm,
                    std::string_view file_display);

/// CSV rows of three fields through an 8,192-byte buffer into memory or a file.
class CsvRowWriter {
 public:
  static CsvRowWriter to_memory(std::size_t reserve) {
    return CsvRowWriter(BufferedSink::memory(reserve));
  }
  static CsvRowWriter to_file(platform::File file) {
    return CsvRowWriter(BufferedSink::file(std::move(file)));
  }

  Status write_row(std::string_view hash, std::string_view algorithm,
                   std::string_view file_display);
  Status flush() { return sink_.flush(); }
  Status sync() { return sink_.sync(); }
  /// Flushes what is still buffered and closes a file sink, which is closed
  /// even when the flush fails; returns the first failure.
  Status close() { return sink_.close(); }

  /// The rows flushed so far by a memory writer, in pieces that follow one another.
  std::vector<std::string_view> memory_pieces() const { return sink_.memory_pieces(); }

  // For tests:

  /// The same, in one string.
  std::string memory_content() const { return sink_.memory_content(); }

 private:
  explicit CsvRowWriter(BufferedSink sink) : sink_(std::move(sink)) {}
  BufferedSink sink_;
};

/// Creates (or replaces) the file at `path` with `pieces` end to end, has the
/// system put it on the device and closes it: how an output file is written
/// whole, here and by the checking program for its report.
Status write_whole_file(const platform::Path& path, std::span<const std::string_view> pieces);
/// The same into `file`, created empty by the caller.
Status write_whole_file(platform::File file, std::span<const std::string_view> pieces);

/// Writes both finished files, the text file first, each from its bytes given
/// as pieces that follow one another. A failure on the text file leaves the CSV
/// file untouched; a failure on the CSV file leaves the text file complete.
Status write_whole_outputs(const platform::Path& text_path,
                           std::span<const std::string_view> text_pieces,
                           const platform::Path& csv_path,
                           std::span<const std::string_view> csv_pieces);

/// The two checksum files' content, record by record: each record's text line
/// into one sink, then its CSV row into the other. Over the two files
/// (`open`) it writes them as it goes; over memory (`in_memory`) it holds
/// their content until `write_whole_outputs` writes it.
///
/// For the files: `open`, `write_record` per record, `sync`, `close`; only
/// when all of them succeed are both files complete. After a failure at any
/// step, `close` (or dropping the writer) keeps what was written: every text
/// line and every CSV row handed over before the failure.
class ChecksumFileWriter {
 public:
  /// Creates (or truncates) the text file, then the CSV file. When the CSV file
  /// cannot be created the text file is closed and stays, empty.
  static Result<ChecksumFileWriter> open(const platform::Path& text_path,
                                         const platform::Path& csv_path);
  /// Both files' content in memory, `reserve` bytes reserved for each.
  static ChecksumFileWriter in_memory(std::size_t reserve);

  /// The record's text line, then its CSV row. Into memory it cannot fail.
  Status write_record(std::string_view hash, std::string_view algorithm,
                      std::string_view file_display);
  /// Pushes every buffered byte on: the text file's, then the CSV writer's.
  /// Without this a failure of the last write would go unseen.
  Status flush();
  /// `flush`, then both files onto their device (`File::sync`): only then may
  /// the run say it is done.
  Status sync();
  /// Flushes and closes both files, each closed whatever became of the other;
  /// returns the first failure.
  Status close();

  /// What an in-memory writer has received so far (flushed bytes only), as
  /// pieces that follow one another.
  std::vector<std::string_view> text_pieces() const { return text_.memory_pieces(); }
  std::vector<std::string_view> csv_pieces() const { return csv_.memory_pieces(); }

 private:
  ChecksumFileWriter(BufferedSink text, CsvRowWriter csv)
      : text_(std::move(text)), csv_(std::move(csv)) {}

  BufferedSink text_;
  CsvRowWriter csv_;
};

// For tests and benchmarks:

/// One line of the text file, as `append_text_line` appends it.
std::string text_line(std::string_view hash, std::string_view algorithm,
                      std::string_view file_display);

/// `write_whole_outputs` with each file's bytes in one piece.
Status write_whole_outputs(const platform::Path& text_path, std::string_view text_bytes,
                           const platform::Path& csv_path, std::string_view csv_bytes);

}  // namespace quenvale
