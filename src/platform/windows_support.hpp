#pragma once
// What the Windows side of the platform layer shares among its files: the
// system's headers, its errors, handles, text conversions and path prefixes.
// Nothing outside src/platform includes this header.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace quenvale::platform::windows {

/// A system error code (the last one, when not given) as the error to return.
inline std::unexpected<Error> os_error(DWORD code) {
  return std::unexpected(system_error(static_cast<int>(code)));
}
inline std::unexpected<Error> os_error() { return os_error(::GetLastError()); }

/// Closes a system handle when dropped.
struct ScopedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit ScopedHandle(HANDLE h) : handle(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle);
  }
  bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
  void reset(HANDLE next) {
    if (valid()) ::CloseHandle(handle);
    handle = next;
  }
};

/// ReadFile and WriteFile count in DWORDs; larger requests go in pieces.
inline constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;

/// UTF-16 as UTF-8, lone surrogates as U+FFFD.
void append_utf8(std::string& out, std::wstring_view wide);
/// UTF-8 as UTF-16, ill-formed sequences as U+FFFD (the system's own
/// substitution).
std::wstring utf8_to_wide(std::string_view text);

/// `path` begins with `prefix`, separators of either kind matching.
bool starts_with_prefix(NativeView path, NativeView prefix);
bool is_drive_letter(wchar_t c);
/// A "\\.\" path: a device, which the system takes as it is.
inline bool is_device_form(NativeView path) { return starts_with_prefix(path, L"\\\\.\\"); }

/// Has the main thread wait a moment for the control handler that Ctrl+C or
/// Ctrl+Break started, which ends the process, and return when none did, as
/// when Ctrl+C is ignored for the process (process_windows.cpp).
void wait_for_control_handler();

/// The console's mode as the program found it, given back (console_windows.cpp).
void restore_console_mode();

/// Ends an interrupted run as Windows ends a console program on Ctrl+C, with
/// the files of the live `RemovedIfInterrupted`s deleted first and the console
/// as found (process_windows.cpp).
[[noreturn]] void end_interrupted();

/// Ends the process with `status` at once, every thread with it, running no
/// teardown: a thread still running must not go on into the system's process
/// exit, where Wine, for one, lets it talk to a server that has gone and
/// print its complaint on the console.
[[noreturn]] inline void terminate_process(UINT status) {
  ::TerminateProcess(::GetCurrentProcess(), status);
  std::_Exit(static_cast<int>(status));  // not reached
}

}  // namespace quenvale::platform::windows
