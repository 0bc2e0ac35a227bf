#pragma once
/// The question that asks for a path, as both programs ask it: the answer is
/// taken as typed where that names something, otherwise as file managers and
/// terminals paste paths and shells read them.
///
/// Main thread only; asked as answers.hpp says.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// The kind of path a path question takes.
enum class PathWanted : std::uint8_t {
  NotADirectory,  // anything a file can be read from
  RegularFile,
  Directory,
};

/// The refusal of an empty answer where a path is wanted.
inline constexpr std::string_view EMPTY_PATH = "Caminho vazio. Tente novamente.\n";

/// Asks `question` until the answer names a path of the kind wanted: the path
/// as typed, when that names something; otherwise its one reading that does
/// (see `path_readings`). An empty answer is refused, or, when `if_empty` is
/// given, takes that path (as does the end of input then).
Result<platform::Path> ask_path(std::istream& in, std::ostream& out, std::string_view question,
                                PathWanted wanted, const platform::Path* if_empty = nullptr);

/// The other paths a typed answer may have meant, each once, none the answer
/// as typed: without one pair of single or double quotes around it (unless
/// its typed form dropped a pair already); where the
/// backslash separates nothing, with the shell's backslash escapes undone, and
/// read whole as a shell reads one word (quotes, escapes); and with a leading
/// "~", alone or before a separator, as `home` (nothing, when empty).
std::vector<platform::Path> path_readings(std::string_view answer, const platform::Path& home);

}  // namespace quenvale
