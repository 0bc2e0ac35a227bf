#pragma once
/// The console: the dialogue's streams, standard error, and the command line.
///
/// Safe from any thread; the dialogue itself uses the streams from the main
/// thread alone.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"

namespace quenvale::platform {

/// Opens each standard stream that the process was started without (a closed
/// descriptor, a missing handle) on the system's null device, so that no file
/// the program opens takes its place: the dialogue or an error report would
/// be written into that file. Call first thing, before anything is opened,
/// from the main thread.
void open_missing_standard_streams();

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

/// The arguments after the program's name, as native paths: on Windows read
/// again as UTF-16, since `argv` holds them in the ANSI code page, which
/// cannot spell every name.
std::vector<NativeString> program_arguments(int argc, char** argv);

/// True where "/?" is how a command is asked for its help (Windows); elsewhere
/// it is a path like any other.
bool slash_question_asks_help();

/// True when the console is the program's alone and closes when it ends (it
/// was started from the file manager, or a file was dropped on it), so that
/// a report left there could not be read. Never on a POSIX terminal.
bool console_is_own();

}  // namespace quenvale::platform
