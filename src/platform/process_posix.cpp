// The POSIX process: worker threads, the local time, the end.

#include "platform/process.hpp"

#include <sched.h>
#include <time.h>

#include <cstdlib>

namespace quenvale::platform {

void prepare_file_worker_thread() {
  // ThreadSanitizer takes descriptor numbers as process-wide and would see two
  // threads' own descriptor 3 as one; its builds keep the shared table.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  // Refused in some sandboxes; the thread then shares the table as before.
  (void)::unshare(CLONE_FILES);
#endif
}

void end_process(int status) { std::exit(status); }

std::tm local_time_now() {
  // The precise clock: time() is the system's coarse one, a few milliseconds
  // behind, so a stamp taken just after a second began could name the second
  // before it, earlier than any other clock read that moment.
  timespec precise{};
  ::clock_gettime(CLOCK_REALTIME, &precise);
  const std::time_t now = precise.tv_sec;
  std::tm local {};
  ::tzset();
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace quenvale::platform
