#pragma once
/// Windows-only pieces of the platform layer that its tests reach directly.
/// Nothing above src/platform includes this header.

#include <optional>

#include "platform/paths.hpp"

namespace quenvale::platform::windows {

/// The form of `path` handed to the system: absolute (as the system resolves
/// the path against the current directory and the drive's own current
/// directory) and in the `\\?\` or `\\?\UNC\` form, which lifts the limit of
/// 260 characters. A path already in the `\\?\` or `\\.\` form stays as it is;
/// the empty path stands for the current directory. No value when the system
/// cannot make the path absolute. What users see keeps the path as typed.
std::optional<NativeString> long_path_form(NativeView path);

/// True when the program runs under Wine, which tests need to know: some
/// Windows behaviour cannot be reproduced there.
bool running_under_wine();

}  // namespace quenvale::platform::windows
