// The temporary store's read-back on arbitrary file contents: the records of
// the well-formed lines, in order, or the first bad line's error with its
// line number and a column inside the line; never a crash. The expected
// outcome comes from nlohmann's document parser, not its event reader that
// the program uses.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;
using json = nlohmann::json;

namespace {

// The order is relied on: record_of pairs each name by index with a member of the record, and the
// first name missing in this order gives the expected cause.
constexpr const char* FIELD_NAMES[] = {"hash", "algorithm", "file_display"};

enum class LineFault { None, NotUtf8, BadRecord };

// On a fault, records holds what the lines before it gave. The line is filled for BadRecord alone,
// and line_number counts blank lines too.
struct Expected {
  std::vector<TempRecordOwned> records;
  LineFault fault = LineFault::None;
  std::uint64_t line_number = 0;
  std::string line;                  // the bad line
  std::optional<std::string> cause;  // when the fault is fully known here
};

// One non-blank, valid line: a record, or no value with what is known of why.
std::optional<TempRecordOwned> record_of(std::string_view line, std::optional<std::string>& cause) {
  // A parsed object keeps one value per key, so a repeated field no longer shows in the result and
  // has to be caught while parsing.
  bool duplicate = false;
  std::vector<std::string> top_keys;
  const auto note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is a key of the outermost object. In {"a":{"hash":1},"hash":"x"} the inner hash
    // comes at depth 2 and is no duplicate.
    if (event == json::parse_event_t::key && depth == 1) {
      const std::string name = parsed.get<std::string>();
      for (const char* field : FIELD_NAMES) {
        // Repeats of other keys, as in {"x":1,"x":2}, are not held against the line.
        if (name == field && std::find(top_keys.begin(), top_keys.end(), name) != top_keys.end()) {
          duplicate = true;
        }
      }
      top_keys.push_back(name);
    }
    return true;
  };
  // With false, a syntax error gives a discarded value instead of an exception.
  const json value = json::parse(line, note_keys, false);
  if (value.is_discarded() || !value.is_object() || duplicate) return std::nullopt;
  TempRecordOwned record;
  std::string* fields[] = {&record.hash, &record.algorithm, &record.file_display};
  // Wrong types are looked for in all three fields before absences: {"algorithm":5} lacks hash
  // too, but returns here with no cause set, so its description is not compared.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto member = value.find(FIELD_NAMES[i]);
    if (member != value.end() && !member->is_string()) return std::nullopt;
  }
  // For {"hash":"a"} the cause is the missing algorithm, although file_display is missing as well.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto member = value.find(FIELD_NAMES[i]);
    if (member == value.end()) {
      cause = fmt::format("missing field `{}`", FIELD_NAMES[i]);
      return std::nullopt;
    }
    *fields[i] = member->get<std::string>();
  }
  return record;
}

Expected expected_read_back(std::string_view contents) {
  Expected expected;
  while (!contents.empty()) {
    const std::size_t feed = contents.find('\n');
    std::string_view line = contents.substr(0, feed);
    contents.remove_prefix(feed == std::string_view::npos ? contents.size() : feed + 1);
    // The carriage return goes only when a line feed followed it; an unterminated last line keeps
    // its own.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ++expected.line_number;
    if (!icu_strict_utf16(line)) {
      expected.fault = LineFault::NotUtf8;
      return expected;
    }
    if (icu_trim(line).empty()) continue;
    auto record = record_of(line, expected.cause);
    if (!record) {
      expected.fault = LineFault::BadRecord;
      expected.line = line;
      return expected;
    }
    expected.records.push_back(std::move(*record));
  }
  return expected;
}

// The reader's description ends with the place of the fault in the line.
void expect_position_inside(std::string_view cause, std::string_view line) {
  // Each record is parsed alone, so this line is always 1; the line number in the file stands in
  // the first message.
  constexpr std::string_view MARK = " at line 1 column ";
  const std::size_t at = cause.rfind(MARK);
  expect(at != std::string_view::npos, "fault without its position");
  const std::string_view digits = cause.substr(at + MARK.size());
  // Fewer than 12 digits, and nothing but digits, keep stoull from throwing.
  expect(!digits.empty() && digits.size() < 12 &&
             digits.find_first_not_of("0123456789") == std::string_view::npos,
         "fault position is not a number");
  const std::uint64_t column = std::stoull(std::string(digits));
  // One past the end is allowed, for a fault found where the input stops: a line of 5 bytes
  // accepts columns 1 to 6.
  expect(column >= 1 && column <= line.size() + 1, "fault column outside the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  std::vector<TempRecordOwned> records;
  const Status read = read_back_temp_file(contents, records);

  const Expected expected = expected_read_back(contents);
  // Compared on failure too: records read before the bad line must still be there.
  expect(records == expected.records, "records read back differ from the lines");
  switch (expected.fault) {
    case LineFault::None: expect(read.has_value(), "a well-formed file was refused"); break;
    case LineFault::NotUtf8: {
      expect(!read.has_value(), "a line that is not UTF-8 was accepted");
      expect(read.error().messages().size() == 1 &&
                 read.error().message() == "stream did not contain valid UTF-8",
             "wrong error for a line that is not UTF-8");
      break;
    }
    case LineFault::BadRecord: {
      expect(!read.has_value(), "a bad record was accepted");
      const auto messages = read.error().messages();
      expect(messages.size() == 2, "a bad record's error has not two parts");
      expect(messages[0] == fmt::format("Registro JSON temporário inválido na linha {}.",
                                        expected.line_number),
             "wrong line number or context");
      expect_position_inside(messages[1], expected.line);
      // Only a prefix is compared, since the position follows the cause.
      if (expected.cause) {
        expect(messages[1].starts_with(*expected.cause), "wrong description of the fault");
      }
      break;
    }
  }
  return 0;
}
