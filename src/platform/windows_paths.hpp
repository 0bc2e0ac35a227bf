#pragma once
/// Windows-only pieces of the platform layer that its tests reach directly.
/// Nothing above src/platform includes this header.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace quenvale::platform::windows {

/// The form of `path` handed to the system: absolute and in the `\\?\` or
/// `\\?\UNC\` form, which lifts the limit of 260 characters. Its first
/// `typed_size` units are the typed part (see `PathView`): made absolute as the
/// system resolves a typed path (against the current directory and the drive's
/// own current directory; "." and ".."; trailing dots and spaces; device names
/// such as "con.txt", which give a `\\.\` device path), except that a last
/// name the system would rewrite so names the entry of that exact name where
/// its folder holds one ("x." beside "x", a file "nul.log"). A typed path in
/// the exact `\\?\` form, or in the `\\.\` form, stays as it is; any other
/// spelling of the prefix ("//?/") is resolved as any typed path is. The empty
/// path stands for the current directory. The listed names after the typed
/// part follow it verbatim, whatever they are, and then the whole is in the
/// `\\?\` form, which the system takes unchanged. No value when the system
/// cannot make the typed part absolute. What users see keeps the path as
/// typed.
std::optional<NativeString> long_path_form(NativeView path,
                                           std::size_t typed_size = NativeView::npos);

/// Whether the process's window station has visible display surfaces, as
/// the interactive user's has, and the one of a task run whether its user is
/// logged on or not, of a service or of an SSH session has not. Asked once;
/// where the system cannot tell, visible.
bool window_station_visible();

/// What an event that may end the run does to it.
enum class EventEffect {
  EndsRun,     // as Ctrl+C does: the file to remove removed, the console as found
  Ignored,     // handled, and the run goes on
  NotHandled,  // the system's default, for events that have nothing to do with the run
};

/// The effect of a console control event (Ctrl+C, Ctrl+Break, closing the
/// window, logoff, shutdown), which the system delivers on a thread of its
/// own, and of a message to the hidden window that a program linked with
/// USER32 hears the end of a session through (WM_ENDSESSION) and that
/// taskkill without /F closes (WM_CLOSE). All end the run, except a logoff
/// where the process's window station has no visible surfaces (a task run
/// whether its user is logged on or not, a service, an SSH session): a logoff
/// event does not say whose session ends, and the one of such a process does
/// not end by logging off, so it is someone else's and is ignored. Shutdown
/// always ends the run.
EventEffect control_event_effect(unsigned long event, bool station_visible);
EventEffect session_message_effect(unsigned message, std::uintptr_t w_param, std::intptr_t l_param,
                                   bool station_visible);

/// What the system calls: the console's control handler and the hidden
/// window's procedure, which act on the effects above for this process's
/// window station, or return for what they do not handle.
int on_console_control(unsigned long event);
std::intptr_t on_session_message(void* window, unsigned message, std::uintptr_t w_param,
                                 std::intptr_t l_param);

/// How a console read that returned `units` characters came out: `read` is
/// its result, `error` the last error after it.
enum class ConsoleRead {
  Text,
  // Only Ctrl+C or Ctrl+Break ends a read with nothing, not even a line end:
  // Windows says the read was aborted, Wine reports success. The read is
  // aborted even where Ctrl+C is ignored for the process (start /b, a flag
  // inherited from its parent), and then no handler runs.
  Interrupted,
  Ended,  // Ctrl+Z aside, the console is gone or unreadable
};
ConsoleRead console_read_outcome(bool read, unsigned long units, unsigned long error);

/// How text reaches a standard output or error handle: as UTF-16 through the
/// console where the handle is one, as bytes otherwise. The console's mode
/// tells a console apart from a device such as NUL, but reading it needs read
/// access, which a console handle opened for writing only (CONOUT$ opened by
/// a parent) lacks: a character device whose mode cannot be read is tried as
/// a console first, then written as bytes.
enum class OutputRoute { Console, ConsoleThenBytes, Bytes };
OutputRoute output_route(bool mode_read, unsigned long file_type);

/// What is known of the console a program runs on, for `pauses_before_closing`.
struct ConsoleFacts {
  bool input_is_console = false;
  bool output_is_console = false;
  unsigned long attached_processes = 0;  // the processes on the console, this one included
  bool has_window = false;               // GetConsoleWindow: none under CREATE_NO_WINDOW
  bool started_hidden = false;           // SW_HIDE in its start-up information
  bool station_visible = false;          // see `window_station_visible`
};
/// True when the console is the program's alone and someone sees it: it
/// opened with the program, which alone is on it, it has a window that was
/// not started hidden, and the window station is visible. A report left there
/// would vanish with the window, so the program waits for Enter; never when
/// Task Scheduler, a service or a hidden start runs it, where nobody could
/// press Enter.
bool pauses_before_closing(const ConsoleFacts& console);

/// The arguments after the program's name in `command_line`, read as the C
/// runtime reads them (blanks separate them outside double quotes; 2n
/// backslashes before a quote are n and the quote opens or closes a quoted
/// part, 2n+1 are n and a quote of the text) except where a quote after an odd
/// run of backslashes ends the argument (a blank or the end follows it): then
/// the backslashes are the name's own and the quote closes it. A double quote
/// cannot be in a Windows name, while a folder typed or completed with a
/// trailing backslash in quotes ("C:\Fotos 2024\", as PowerShell completes
/// it) reaches the program so.
std::vector<NativeString> command_line_arguments(NativeView command_line);

/// Whether an entry of a listing that is a reparse point with tag `tag`, and
/// whose target the system could not open with error `error`, leads nowhere
/// and is left out of the listing. Links (symbolic links, junctions, WSL's
/// links) lead nowhere when the error says their target is missing, of the
/// other kind, or a loop; not when it says the target cannot be reached now
/// (a server or share that does not answer, a drive that is not ready,
/// remote links turned off), since it may well be there. App execution
/// aliases, Unix sockets and WSL's FIFOs and devices are no files any program
/// opens, whatever the error. Any other reparse point is a file or a folder a
/// filter serves (deduplicated, tiered, cloud files). Failing to reach what
/// does not lead nowhere is an error, as for any file.
bool reparse_point_leads_nowhere(std::uint32_t tag, std::uint32_t error);

/// The two answers the system gives about a directory's identity.
struct FileIdAnswer {  // FileIdInfo: 128 bits, where file systems have them
  std::uint64_t volume_serial = 0;
  std::array<std::uint64_t, 2> number{};
};
struct FileIndexAnswer {  // the 64-bit index that every file system gives
  std::uint32_t volume_serial = 0;
  std::uint64_t index = 0;
};

/// The identity of a directory from `wide` (no value when the system has no
/// FileIdInfo answer), or, when it has none or a number of zero, from the
/// index, which `ask_index` then asks for; with its final path in the
/// system's device form where the system gave one
/// ("\Device\HarddiskVolume3\Users\ana", "\Device\Mup\nas\fotos"), whose
/// first two names are the volume's device. The volume is kept at the 32 bits
/// both answers give, so that a directory has the same identity whichever
/// answer it came from.
Result<DirectoryId> directory_identity(const std::optional<FileIdAnswer>& wide,
                                       const std::function<Result<FileIndexAnswer>()>& ask_index,
                                       std::optional<NativeString> final_path);

/// Whether a flush that failed with `error` failed only because the file
/// system has no flush of its own (ERROR_INVALID_FUNCTION: some network
/// redirectors and user-mode file systems): the writes before it succeeded,
/// and the data is where the file system keeps it.
bool flush_unsupported(std::uint32_t error);

/// True when the program runs under Wine, which tests need to know: some
/// Windows behaviour cannot be reproduced there.
bool running_under_wine();

}  // namespace quenvale::platform::windows
