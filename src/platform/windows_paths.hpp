#pragma once
/// Windows-only pieces of the platform layer that its tests reach directly.
/// Nothing above src/platform includes this header.

#include <optional>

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

/// True when the program runs under Wine, which tests need to know: some
/// Windows behaviour cannot be reproduced there.
bool running_under_wine();

}  // namespace quenvale::platform::windows
