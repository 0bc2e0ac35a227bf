#pragma once
/// The JSON-lines form of result records: one compact object per line.
///
/// The encoder appends to a caller's buffer; the reader streams records out of
/// an open file one at a time, so memory stays bounded by the longest line.
/// Pure functions, safe from any thread; a read-back uses its file alone.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/platform.hpp"
#include "results/result_record.hpp"

namespace quenvale {

inline constexpr std::size_t TEMP_READ_BUFFER_SIZE = 8192;

/// `text` as the body of a JSON string (no surrounding quotes) appended to
/// `out`: only what JSON requires is escaped; all else stays raw UTF-8.
void append_json_string_body(std::string& out, std::string_view text);

/// One record as a compact JSON object (hash, algorithm, file_display) and LF.
void append_json_record(std::string& out, std::string_view hash, std::string_view algorithm,
                        std::string_view file_display);

/// Reads one record from one line (no line feed). Members may come in any
/// order and unknown ones are skipped; the three fields must be strings and
/// appear once. The error describes the fault and ends " at line 1 column N".
Status parse_temp_record(std::string_view line, TempRecordOwned& record);

/// Reads `file` from its current position to its end, line by line, and hands
/// each record to `each`; blank lines are skipped but counted. A bad line stops
/// the read with its line number; a line that is not UTF-8, a read error or an
/// error of `each` stops it as it is.
Status read_temp_records(platform::File& file,
                         const std::function<Status(const TempRecordOwned&)>& each);

}  // namespace quenvale
