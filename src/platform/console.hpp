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
/// Writes to standard error unbuffered; errors are ignored.
void write_stderr(std::string_view text);
/// The width in columns of the terminal on standard error, read anew at each
/// call so that a resized window is followed; no value when it cannot be read.
std::optional<std::size_t> stderr_columns();

}  // namespace quenvale::platform
