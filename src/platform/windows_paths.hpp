#pragma once
/// Windows-only pieces of the platform layer that its tests reach directly.
/// Nothing above src/platform includes this header.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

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

/// What the system calls when the console is interrupted or closed, or the
/// session ends: the console's control handler (Ctrl+C, Ctrl+Break, closing
/// the window, logoff, shutdown) and the window procedure of the hidden window
/// that hears of the end of a session, which a program linked with USER32 gets
/// in place of the logoff and shutdown control events. Both end the run as
/// Ctrl+C does, or return for what they do not handle.
int on_console_control(unsigned long event);
std::intptr_t on_session_message(void* window, unsigned message, std::uintptr_t w_param,
                                 std::intptr_t l_param);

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

/// Where the system says a directory is (GetFinalPathNameByHandleW): its path
/// in the device form ("\Device\HarddiskVolume3\Users\ana") and on its volume
/// ("\Users\ana").
struct FinalPathAnswer {
  NativeString with_device;
  NativeString on_volume;
};

/// The identity of a directory from `wide` (no value when the system has no
/// FileIdInfo answer), or, when it has none or a number of zero, from the
/// index, which `ask_index` then asks for; with its final path where the
/// system gave one. The volume is kept at the 32 bits both answers give, so
/// that a directory has the same identity whichever answer it came from.
Result<DirectoryId> directory_identity(const std::optional<FileIdAnswer>& wide,
                                       const std::function<Result<FileIndexAnswer>()>& ask_index,
                                       std::optional<FinalPathAnswer> where);

/// Whether a flush that failed with `error` failed only because the file
/// system has no flush of its own (ERROR_INVALID_FUNCTION: some network
/// redirectors and user-mode file systems): the writes before it succeeded,
/// and the data is where the file system keeps it.
bool flush_unsupported(std::uint32_t error);

/// True when the program runs under Wine, which tests need to know: some
/// Windows behaviour cannot be reproduced there.
bool running_under_wine();

}  // namespace quenvale::platform::windows
