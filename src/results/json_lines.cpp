/*
 * Writes result records as JSON lines and reads them back from a file in fixed-size chunks.
 * TempRecordReader cuts the chunks into lines and joins a line that spans several. Each line is
 * first compared with the exact layout append_json_record produces, and its values are copied
 * straight out on a match. Other non-blank lines go to the general JSON reader, whose events drive
 * RecordHandler to fill the record or build an error message. Both readers accept only lines that
 * hold all three fields as strings.
 */
#include "results/json_lines.hpp"

#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "results/byte_scan.hpp"

namespace quenvale {

namespace {

using json = nlohmann::json;

// The order matters beyond this table: the index selects the bit in seen_ and the string in
// RecordHandler::field, and append_json_record writes the members in this order.
// parse_plain_record spells the same order out in its literals.
constexpr std::array<std::string_view, 3> FIELD_NAMES = {"hash", "algorithm", "file_display"};

// A character iterator that remembers the last character the JSON reader took,
// so faults found in the record's own rules can say where they are.
struct TrackedChar {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Points at the handler's last_read_. The JSON reader copies iterators freely, and all copies
  // report to that one place.
  const char** last_read = nullptr;

  // Only a dereference records the position. Moving forward does not, so the mark stays on a
  // character the reader has really taken, even at the end of the line.
  reference operator*() const {
    *last_read = at;
    return *at;
  }
  TrackedChar& operator++() {
    ++at;
    return *this;
  }
  TrackedChar operator++(int) {
    TrackedChar before = *this;
    ++at;
    return before;
  }
  friend bool operator==(const TrackedChar& a, const TrackedChar& b) { return a.at == b.at; }
};

// Fills a record from the reader's events: the top-level object's three
// members, anything nested under other members skipped.
class RecordHandler {
 public:
  RecordHandler(std::string_view line, TempRecordOwned& record) : line_(line), record_(record) {}

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const json::string_t&) { return number(); }
  bool binary(json::binary_t&) { return scalar("binary"); }

  // A target is set only between the key of a known field and its value, so this string belongs to
  // that field. The record is filled as values arrive, so a line that fails later can leave it
  // partly overwritten.
  bool string(json::string_t& value) {
    if (depth_ == 1 && target_ >= 0) {
      field(target_).assign(value);
      target_ = SKIP;
      return true;
    }
    return scalar("string");
  }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open_container("object");
  }
  // Arrays count towards the depth like objects, but one at the top level is refused, so depth 1
  // always means the members of the top-level object.
  bool start_array(std::size_t) {
    if (depth_ == 0) return invalid_type("array", "an object");
    return open_container("array");
  }

  bool key(json::string_t& name) {
    // Keys inside nested objects are ignored. In {"x":{"hash":"a"}} the inner key does not count,
    // and the line ends with a missing hash.
    if (depth_ != 1) return true;
    target_ = SKIP;
    for (int i = 0; i < static_cast<int>(FIELD_NAMES.size()); ++i) {
      if (name != FIELD_NAMES[i]) continue;
      // The bit is set when the key is read, whatever its value. For {"hash":"a","hash":"b"} the
      // fault comes at the closing quote of the second key, column 18.
      if (seen_ & (1u << i)) return fault(fmt::format("duplicate field `{}`", FIELD_NAMES[i]));
      seen_ |= 1u << i;
      target_ = i;
    }
    return true;
  }

  bool end_object() {
    // Only the closing brace of the top-level object brings the depth to 0, and then the first
    // absent field in table order is reported. For {} that is hash, at column 2.
    if (--depth_ != 0) return true;
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
      if (!(seen_ & (1u << i))) return fault(fmt::format("missing field `{}`", FIELD_NAMES[i]));
    }
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    // The reader's text opens with its own code and position; keep the fault
    // and give the position in the same form as every other fault here.
    std::string_view what = ex.what();
    // Cuts everything up to the colon after the column number. When the text does not have that
    // form, it is kept whole.
    if (const auto column = what.find("column "); column != std::string_view::npos) {
      if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    message_ = fmt::format("{} at line 1 column {}", what, position);
    return false;
  }

  const char** last_read() { return &last_read_; }
  std::string take_message() { return std::move(message_); }

 private:
  static constexpr int SKIP = -1;

  std::string& field(int index) {
    return index == 0 ? record_.hash : index == 1 ? record_.algorithm : record_.file_display;
  }

  // Counts bytes from 1, so a character of several UTF-8 bytes moves the column by more than one.
  // It is 0 while nothing has been read.
  std::size_t column() const {
    return last_read_ == nullptr ? 0 : static_cast<std::size_t>(last_read_ - line_.data()) + 1;
  }

  bool fault(std::string description) {
    message_ = fmt::format("{} at line 1 column {}", description, column());
    return false;
  }
  bool invalid_type(std::string_view kind, std::string_view expected) {
    return fault(fmt::format("invalid type: {}, expected {}", kind, expected));
  }

  // Returning true skips the value, which is right for unknown members and for anything nested.
  // For {"hash":null} the target is set, so the fault is a null where a string is expected, at
  // column 12.
  bool scalar(std::string_view kind) {
    if (depth_ == 0) return invalid_type(kind, "an object");
    if (depth_ == 1 && target_ >= 0) return invalid_type(kind, "a string");
    return true;
  }
  bool number() {
    // A number ends only where the reader sees the character after it; the
    // fault belongs to the number's last character.
    if (last_read_ != nullptr &&
        std::string_view("0123456789+-.eE").find(*last_read_) == std::string_view::npos) {
      // In {"hash":1} the reader has already taken the brace at column 10, and stepping back gives
      // column 9. When the line ends with the number there is no character after it, and the mark
      // stays as it is.
      --last_read_;
    }
    return scalar("number");
  }
  bool open_container(std::string_view kind) {
    if (depth_ == 1 && target_ >= 0) return invalid_type(kind, "a string");
    ++depth_;
    return true;
  }

  std::string_view line_;
  TempRecordOwned& record_;
  const char* last_read_ = nullptr;
  // 0 before the top-level object, 1 among its members, higher inside containers that are skipped.
  int depth_ = 0;
  int target_ = SKIP;
  // Bit i stands for FIELD_NAMES[i], so a complete record has the value 7.
  unsigned seen_ = 0;
  std::string message_;
};

void append_escape(std::string& out, char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      static constexpr char HEX[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      const char escape[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

void append_member(std::string& out, std::string_view name, std::string_view value) {
  out.push_back('"');
  out.append(name);
  out.append("\":\"");
  append_json_string_body(out, value);
  out.push_back('"');
}

// Takes `opening`, then a string value up to its closing quote (left in
// `rest`), when the value holds nothing that JSON writes escaped.
bool take_plain_value(std::string_view& rest, std::string_view opening, std::string_view& value) {
  if (!rest.starts_with(opening)) return false;
  rest.remove_prefix(opening.size());
  const std::size_t end = find_json_special(rest);
  // A backslash or control character before the closing quote means the raw bytes are not the
  // value, so the line is left to the general reader.
  if (end == rest.size() || rest[end] != '"') return false;
  value = rest.substr(0, end);
  // The closing quote stays because the next expected literal begins with it. After the value ab,
  // the rest starts with ","algorithm":".
  rest.remove_prefix(end);
  return true;
}

// A line exactly as the writer lays it out, with no escapes: its values are the
// raw bytes between the quotes, read without the general reader. Any other
// line is for the general reader, which gives these lines the same values.
// REQUIRES: `line` is valid UTF-8.
bool parse_plain_record(std::string_view line, TempRecordOwned& record) {
  std::string_view hash, algorithm, file_display;
  if (!take_plain_value(line, R"({"hash":")", hash) ||
      !take_plain_value(line, R"(","algorithm":")", algorithm) ||
      !take_plain_value(line, R"(","file_display":")", file_display) || line != R"("})") {
    return false;
  }
  // The record is touched only once the whole line has matched, so a failed attempt leaves it
  // unchanged for the general reader.
  record.hash.assign(hash);
  record.algorithm.assign(algorithm);
  record.file_display.assign(file_display);
  return true;
}

}  // namespace

void append_json_string_body(std::string& out, std::string_view text) {
  // Copies plain stretches whole and escapes one byte between them, so text without special bytes
  // takes a single append.
  for (std::size_t special; (special = find_json_special(text)) != text.size();) {
    out.append(text.substr(0, special));
    append_escape(out, text[special]);
    text.remove_prefix(special + 1);
  }
  out.append(text);
}

// The fixed bytes add up to the 45 in json_record_bound: 25 for the names, 5 around each of the
// three, two commas, two braces and the line feed. Another layout needs a new bound, and
// parse_plain_record would no longer match its lines.
void append_json_record(std::string& out, std::string_view hash, std::string_view algorithm,
                        std::string_view file_display) {
  out.push_back('{');
  append_member(out, FIELD_NAMES[0], hash);
  out.push_back(',');
  append_member(out, FIELD_NAMES[1], algorithm);
  out.push_back(',');
  append_member(out, FIELD_NAMES[2], file_display);
  out.append("}\n");
}

Status parse_temp_record(std::string_view line, TempRecordOwned& record) {
  RecordHandler handler(line, record);
  const TrackedChar first{line.data(), handler.last_read()};
  const TrackedChar last{line.data() + line.size(), handler.last_read()};
  // A handler method that returns false stops the parse, and its message is then ready to take.
  // The reader also refuses anything but white space after the object.
  if (!json::sax_parse(first, last, &handler)) return fail(handler.take_message());
  return {};
}

TempRecordReader::TempRecordReader(platform::File& file)
    : file_(file), buffer_(TEMP_READ_BUFFER_SIZE) {}

Result<bool> TempRecordReader::next(TempRecordOwned& record) {
  for (;;) {
    if (const std::size_t feed = unread_.find('\n'); feed != std::string_view::npos) {
      std::string_view line = unread_.substr(0, feed);
      // The line is consumed before it is checked, so after a bad line another call goes on with
      // the following one.
      unread_.remove_prefix(feed + 1);
      if (!partial_.empty()) {
        partial_.append(line);
        line = partial_;
      }
      auto accepted = accept(line, record);
      // Cleared only after accept, because line may be a view of partial_.
      partial_.clear();
      if (!accepted || *accepted) return accepted;
      continue;
    }
    if (at_end_) return false;
    // The tail must be copied out before the read, which overwrites the buffer that unread_ points
    // into.
    partial_.append(unread_);
    unread_ = {};
    auto got = file_.read(buffer_);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) {
      at_end_ = true;
      if (partial_.empty()) return false;  // the last line ended with its line feed
      // The last line has no line feed. If it is blank, the false from accept serves as the end of
      // the file.
      auto accepted = accept(partial_, record);
      partial_.clear();
      return accepted;
    }
    unread_ = std::string_view(reinterpret_cast<const char*>(buffer_.data()), *got);
  }
}

Result<bool> TempRecordReader::accept(std::string_view line, TempRecordOwned& record) {
  // Counted before any return, so blank and bad lines keep later numbers in step with the file.
  ++line_number_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Must come before parse_plain_record, which copies raw bytes and would let invalid UTF-8 into
  // the record.
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  if (parse_plain_record(line, record)) return true;
  // A blank line has to be caught here, since the general reader would report it as a fault.
  if (trim_white_space(line).empty()) return false;
  if (auto parsed = parse_temp_record(line, record); !parsed) {
    return fail(
        std::move(parsed.error())
            .context(fmt::format("Registro JSON temporário inválido na linha {}.", line_number_)));
  }
  return true;
}

}  // namespace quenvale
