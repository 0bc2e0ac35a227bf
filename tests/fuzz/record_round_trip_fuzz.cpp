// Any list of records, written as JSON lines and read back from a file, comes
// back equal; each line alone parses to its record. The fields are arbitrary
// bytes made well-formed UTF-8 the way the program makes paths text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "results/json_lines.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<TempRecordOwned> written;
  std::string contents;
  while (input.remaining_bytes() > 0) {
    TempRecordOwned record;
    record.hash = icu_lossy_utf8(input.ConsumeRandomLengthString(80));
    record.algorithm = icu_lossy_utf8(input.ConsumeRandomLengthString(16));
    record.file_display = icu_lossy_utf8(input.ConsumeRandomLengthString());
    const std::size_t start = contents.size();
    append_json_record(contents, record.hash, record.algorithm, record.file_display);

    expect(contents.back() == '\n', "a record line without its line feed");
    const std::string_view line =
        std::string_view(contents).substr(start, contents.size() - start - 1);
    expect(line.find('\n') == std::string_view::npos, "a record spans lines");
    TempRecordOwned parsed;
    const Status status = parse_temp_record(line, parsed);
    expect(status.has_value(), "a written line does not parse");
    expect(parsed == record, "a line parses to another record");
    written.push_back(std::move(record));
  }

  std::vector<TempRecordOwned> read;
  expect(read_back_temp_file(contents, read).has_value(), "written records are not read back");
  expect(read == written, "records read back differ from those written");
  return 0;
}
