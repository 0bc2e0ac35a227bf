#pragma once
/// The console: the dialogue's streams and standard error.
///
/// Safe from any thread; the dialogue itself uses the streams from the main
/// thread alone.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace quenvale::platform {

/// The dialogue's streams. Bytes are UTF-8 with "\n" line ends; on a console
/// that speaks another encoding the implementation translates.
std::ostream& standard_output();
std::istream& standard_input();

/// True when standard error is an interactive terminal that takes the bar's
/// carriage return and erase-to-end-of-line sequence; a Windows console that
/// cannot be switched to escape sequences counts as no terminal.
bool stderr_is_terminal();
/// True when an answer leaves the cursor at the start of a row: it was typed
/// at a terminal, whose echo ends the row, or the questions are not on one.
/// Not so with the questions on a terminal and the answers coming from
/// elsewhere: the cursor then stands after the last question.
bool answer_ends_row();
/// Writes to standard error unbuffered; errors are ignored.
void write_stderr(std::string_view text);
/// The width in columns of the terminal on standard error, read anew at each
/// call so that a resized window is followed; no value when it cannot be read.
std::optional<std::size_t> stderr_columns();

}  // namespace quenvale::platform
