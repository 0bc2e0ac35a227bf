#pragma once
/// The questions that settle a run: what to hash, how its names are shown,
/// which algorithms, where the records wait. (The output directory's dialogue
/// is in output_directory.hpp; the line reader, the menu and the path question
/// that both programs ask are in dialogue/.)
///
/// Each asking function prints its question on `out` (no line feed after the
/// last line), flushes it, reads with `read_answer` from `in`, and repeats with
/// a fixed message until the answer is acceptable. Main thread only.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dialogue/answers.hpp"
#include "hashing/algorithm.hpp"
#include "input/input_mode.hpp"
#include "platform/paths.hpp"
#include "results/store_kind.hpp"

namespace quenvale {

Result<InputMode> ask_input_mode(std::istream& in, std::ostream& out);
/// The path the answer names, read as `ask_path` reads it (dialogue/
/// path_question.hpp). Refused, and asked again, when the path is not a file
/// (`InputMode::File`) or a directory (the other modes).
Result<platform::Path> ask_input_path(std::istream& in, std::ostream& out, InputMode input_mode);
Result<bool> ask_show_relative(std::istream& in, std::ostream& out);
Result<std::vector<HashAlgorithm>> ask_algorithms(std::istream& in, std::ostream& out);
/// Asks where to keep the records, showing the estimate files x algorithms.
/// An empty answer or the end of input chooses memory.
Result<StoreKind> ask_store_kind(std::istream& in, std::ostream& out, std::uint64_t file_count,
                                 std::uint64_t algorithm_count);

/// The valid algorithm menu numbers of a comma list, each once, in first-appearance order.
std::vector<HashAlgorithm> parse_algorithm_list(std::string_view text);

}  // namespace quenvale
