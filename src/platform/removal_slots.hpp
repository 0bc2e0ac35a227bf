#pragma once
/// What `RemovedIfInterrupted` asks of each system's side of the process
/// (process_posix.cpp, process_windows.cpp), and what it gives the handler of
/// an interruption there (process.cpp). Nothing outside src/platform includes
/// this header.
///
/// A slot holds one file to delete, in the form the system's handler can use
/// without allocating or converting anything: a signal handler on POSIX, a
/// console-control or session thread on Windows, either of them running while
/// the main thread goes on.

#include <cstddef>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace quenvale::platform::removal {

inline constexpr std::size_t SLOTS = RemovedIfInterrupted::MOST;

// Each system's side:

/// Keeps in `slot` what the handler needs to delete the file at `path`; false
/// when the handler could not reach it. REQUIRES: main thread; `slot` free
/// and read by no handler.
bool keep(std::size_t slot, PathView path);
/// Deletes the file kept in `slot`. Runs in the handler: on POSIX
/// async-signal-safe only.
void remove(std::size_t slot);
/// Lets go of what `keep` took for `slot`. REQUIRES: main thread; the slot
/// disarmed and read by no handler.
void forget(std::size_t slot);

// Shared:

/// Deletes the file of every armed slot. From the handler of an
/// interruption, which then ends the process; from then on the main thread
/// arms and disarms nothing, so that no slot changes under a handler.
void remove_armed_files();

}  // namespace quenvale::platform::removal
