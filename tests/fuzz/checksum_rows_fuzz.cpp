// The two checksum layouts for arbitrary records: the text line is the three
// fields between single spaces and a line feed, and the CSV bytes, read back
// by a strict reader of the dialect, give exactly the records written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "results/checksum_files.hpp"
#include "results/result_record.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;

namespace {

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// One field starting at `at`; leaves `at` on the byte after it (a comma or
// the line feed). Quoted exactly when the field needs it, quotes doubled.
std::optional<std::string> read_field(std::string_view csv, std::size_t& at) {
  std::string field;
  if (at < csv.size() && csv[at] == '"') {
    for (++at;; ++at) {
      if (at >= csv.size()) return std::nullopt;  // unterminated
      if (csv[at] != '"') {
        field.push_back(csv[at]);
      } else if (at + 1 < csv.size() && csv[at + 1] == '"') {
        field.push_back('"');
        ++at;
      } else {
        ++at;
        break;
      }
    }
    if (!needs_quotes(field)) return std::nullopt;  // quoted without need
    return field;
  }
  for (; at < csv.size() && csv[at] != ',' && csv[at] != '\n'; ++at) {
    if (csv[at] == '"' || csv[at] == '\r') return std::nullopt;  // needed quotes
    field.push_back(csv[at]);
  }
  return field;
}

// Rows of exactly three fields, each ended by a line feed; nothing else.
std::optional<std::vector<TempRecordOwned>> read_csv(std::string_view csv) {
  std::vector<TempRecordOwned> rows;
  for (std::size_t at = 0; at < csv.size();) {
    TempRecordOwned row;
    std::string* fields[] = {&row.hash, &row.algorithm, &row.file_display};
    for (std::size_t i = 0; i < 3; ++i) {
      auto field = read_field(csv, at);
      if (!field || at >= csv.size()) return std::nullopt;
      const char end = i < 2 ? ',' : '\n';
      if (csv[at] != end) return std::nullopt;
      ++at;
      *fields[i] = std::move(*field);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<TempRecordOwned> records;
  while (input.remaining_bytes() > 0) {
    TempRecordOwned record;
    record.hash = input.ConsumeRandomLengthString(80);
    record.algorithm = input.ConsumeRandomLengthString(16);
    record.file_display = input.ConsumeRandomLengthString();
    records.push_back(std::move(record));
  }

  std::string text;
  std::string csv;
  CsvRowWriter writer = CsvRowWriter::to_memory(0);
  for (const TempRecordOwned& r : records) {
    const std::string line = text_line(r.hash, r.algorithm, r.file_display);
    expect(line == r.hash + ' ' + r.algorithm + ' ' + r.file_display + '\n', "text line layout");
    const std::size_t before = text.size();
    append_text_line(text, r.hash, r.algorithm, r.file_display);
    expect(std::string_view(text).substr(before) == line,
           "append_text_line differs from text_line");
    append_csv_row(csv, r.hash, r.algorithm, r.file_display);
    expect(writer.write_row(r.hash, r.algorithm, r.file_display).has_value(), "write_row failed");
  }
  expect(writer.flush().has_value(), "CSV flush failed");
  expect(writer.memory_content() == csv, "CsvRowWriter differs from append_csv_row");

  const auto rows = read_csv(csv);
  expect(rows.has_value(), "CSV bytes break the dialect");
  expect(*rows == records, "CSV rows read back differ from the records");
  return 0;
}
