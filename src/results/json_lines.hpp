#pragma once
/// The JSON-lines form of result records: one compact object per line.
///
/// The encoder appends to a caller's buffer; the reader streams records out of
/// an open file one at a time, so memory stays bounded by the longest line.
/// Pure functions, safe from any thread; a reader borrows its file and uses it
/// alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "results/result_record.hpp"

namespace quenvale {

inline constexpr std::size_t TEMP_READ_BUFFER_SIZE = 8192;

/// `text` as the body of a JSON string (no surrounding quotes) appended to
/// `out`: only what JSON requires is escaped; all else stays raw UTF-8.
void append_json_string_body(std::string& out, std::string_view text);

/// One record as a compact JSON object (hash, algorithm, file_display) and LF.
void append_json_record(std::string& out, std::string_view hash, std::string_view algorithm,
                        std::string_view file_display);

/// The most bytes `append_json_record` appends for these fields: every byte of
/// a value escaped as \u00XX, and the fixed 45 bytes around the values.
constexpr std::size_t json_record_bound(std::string_view hash, std::string_view algorithm,
                                        std::string_view file_display) {
  return 6 * (hash.size() + algorithm.size() + file_display.size()) + 45;
}

/// Reads one record from one line (no line feed). Members may come in any
/// order and unknown ones are skipped; the three fields must be strings and
/// appear once. The error describes the fault and ends " at line 1 column N".
Status parse_temp_record(std::string_view line, TempRecordOwned& record);

/// The records of `file`, from its current position to its end, one at a time.
/// Blank lines are skipped but counted. A bad line is an error with its line
/// number; a line that is not UTF-8, or a read error, is an error as it is.
class TempRecordReader {
 public:
  explicit TempRecordReader(platform::File& file);

  /// Reads the next record into `record`; false at the end of the file.
  Result<bool> next(TempRecordOwned& record);

 private:
  // One line, its line feed and a CR before it removed; false for a blank line.
  Result<bool> accept(std::string_view line, TempRecordOwned& record);

  platform::File& file_;
  std::vector<std::byte> buffer_;
  std::string_view unread_;  // of `buffer_`
  std::string partial_;      // a line that runs across reads
  std::uint64_t line_number_ = 0;
  bool at_end_ = false;
};

/// Reads `file` from its current position to its end (as `TempRecordReader`)
/// and hands each record to `each`, a callable `Status(const TempRecordOwned&)`;
/// an error of `each` stops the read as it is.
template <typename Each>
Status read_temp_records(platform::File& file, Each&& each) {
  TempRecordReader reader(file);
  TempRecordOwned record;
  for (;;) {
    auto got = reader.next(record);
    if (!got) return fail(std::move(got.error()));
    if (!*got) return {};
    if (auto accepted = each(std::as_const(record)); !accepted) return accepted;
  }
}

}  // namespace quenvale
