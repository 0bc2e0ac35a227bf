#pragma once
/// The process: its worker threads, the local time, and its end.
///
/// Safe from any thread.

#include <ctime>

namespace quenvale::platform {

/// Readies the calling thread for opening and closing many files on its own.
/// On Linux it gets a private table of open files: threads that share one
/// queue on its lock at every open and close, which with many small files
/// costs more than reading them. Files the thread opens afterwards are its
/// own; standard streams and files opened before stay usable. Best effort.
void prepare_file_worker_thread();

/// Ends the process with `status` once the dialogue's output is flushed.
[[noreturn]] void end_process(int status);

/// The current local date and time (time zone and daylight saving applied).
std::tm local_time_now();

}  // namespace quenvale::platform
