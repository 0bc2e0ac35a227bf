#pragma once
/// Windows-only pieces of the platform layer that its tests reach directly.
/// Nothing above src/platform includes this header.

#include <cstdint>
#include <optional>

#include "platform/paths.hpp"

namespace quenvale::platform::windows {

/// The form of `path` handed to the system: absolute and in the `\\?\` or
/// `\\?\UNC\` form, which lifts the limit of 260 characters. Its first
/// `typed_size` units are the typed part (see `PathView`): made absolute as the
/// system resolves a typed path (against the current directory and the drive's
/// own current directory; "." and ".."; trailing dots and spaces; device names
/// such as "con.txt", which give a `\\.\` device path). A typed path already
/// in the `\\?\` or `\\.\` form stays as it is; the empty path stands for
/// the current directory. The listed names after the typed part follow it
/// verbatim, whatever they are, and then the whole is in the `\\?\` form,
/// which the system takes unchanged. No value when the system cannot make the
/// typed part absolute. What users see keeps the path as typed.
std::optional<NativeString> long_path_form(NativeView path,
                                           std::size_t typed_size = NativeView::npos);

/// What the system calls when the console is interrupted or closed, or the
/// session ends: the console's control handler (Ctrl+C, Ctrl+Break, closing
/// the window, logoff, shutdown) and the window procedure of the hidden window
/// that hears of the end of a session, which a program linked with USER32 gets
/// in place of the logoff and shutdown control events. Both end the run as
/// Ctrl+C does, or return for what they do not handle.
int on_console_control(unsigned long event);
std::intptr_t on_session_message(void* window, unsigned message, std::uintptr_t w_param,
                                 std::intptr_t l_param);

/// True when the program runs under Wine, which tests need to know: some
/// Windows behaviour cannot be reproduced there.
bool running_under_wine();

}  // namespace quenvale::platform::windows
