#pragma once
/// The questions that settle a run, and the line reader every question uses.
/// (The output directory's dialogue is in output_directory.hpp.)
///
/// Each asking function prints its question on `out` (no line feed after the
/// last line), flushes it, reads with `read_answer` from `in`, and repeats with
/// a fixed message until the answer is acceptable. Main thread only.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"
#include "results/store_kind.hpp"

namespace quenvale {

/// What a read that meets the end of input with nothing read means.
enum class AtEndOfInput : std::uint8_t {
  EmptyAnswer,  // for questions with a default: the default is taken
  Fail,         // for questions without one: they would otherwise ask forever
};

/// One line of `in`, valid UTF-8, trimmed of White_Space at both ends.
Result<std::string> read_answer(std::istream& in, AtEndOfInput at_end);

Result<InputMode> ask_input_mode(std::istream& in, std::ostream& out);
/// The path the answer names: as typed, when that names something; otherwise
/// its one reading that does, as file managers and terminals paste paths and
/// shells read them (see `path_readings`). Refused, and asked again, when the
/// path is not a file (`InputMode::File`) or a directory (the other modes).
Result<platform::Path> ask_input_path(std::istream& in, std::ostream& out, InputMode input_mode);

/// The kind of path a path question takes.
enum class PathWanted : std::uint8_t {
  NotADirectory,  // anything a file can be read from
  RegularFile,
  Directory,
};
/// Asks `question` until the answer names a path of the kind wanted, read as
/// `ask_input_path` reads it. An empty answer is refused, or, when `if_empty`
/// is given, takes that path (as does the end of input then).
Result<platform::Path> ask_path(std::istream& in, std::ostream& out, std::string_view question,
                                PathWanted wanted, const platform::Path* if_empty = nullptr);
Result<bool> ask_show_relative(std::istream& in, std::ostream& out);
Result<std::vector<HashAlgorithm>> ask_algorithms(std::istream& in, std::ostream& out);
/// Asks where to keep the records, showing the estimate files x algorithms.
/// An empty answer or the end of input chooses memory.
Result<StoreKind> ask_store_kind(std::istream& in, std::ostream& out, std::uint64_t file_count,
                                 std::uint64_t algorithm_count);

/// An optional "+", then ASCII digits only, fitting in 32 bits.
std::optional<std::uint32_t> parse_menu_number(std::string_view text);
/// The valid algorithm menu numbers of a comma list, each once, in first-appearance order.
std::vector<HashAlgorithm> parse_algorithm_list(std::string_view text);

/// Prints a question and flushes `out`, ignoring a failed flush.
void print_question(std::ostream& out, std::string_view text);

/// The other paths a typed answer may have meant, each once, none the answer
/// as typed: without one pair of single or double quotes around it (unless
/// its typed form dropped a pair already); where the
/// backslash separates nothing, with the shell's backslash escapes undone, and
/// read whole as a shell reads one word (quotes, escapes); and with a leading
/// "~", alone or before a separator, as `home` (nothing, when empty).
std::vector<platform::Path> path_readings(std::string_view answer, const platform::Path& home);

}  // namespace quenvale
