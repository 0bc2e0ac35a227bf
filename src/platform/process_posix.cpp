// The POSIX process: its threads, the local time, the end, signals.

#include "platform/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix_support.hpp"
#include "platform/removal_slots.hpp"

namespace quenvale::platform {

namespace {

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler deletes a kept file through: the directory it is in
// (AT_FDCWD, or a descriptor for a path too long for one system call) and
// the rest of its path, shorter than PATH_MAX.
struct Kept {
  int directory = AT_FDCWD;
  char rest[PATH_MAX];
};
Kept kept[removal::SLOTS];

// Async-signal-safe throughout: it may interrupt any code on any thread, and
// it gives that code back errno as it found it (a file not yet created, for
// one, fails its unlinkat).
void on_interruption(int signal_number) {
  const int interrupted_errno = errno;
  removal::remove_armed_files();
  // The system's own ending, with the status that tells which signal it was;
  // the signal stays blocked until the handler returns, and is then delivered.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signal_number, &default_action, nullptr);
  (void)::raise(signal_number);
  errno = interrupted_errno;
}

}  // namespace

void prepare_file_worker_thread() {
#if defined(__linux__)
  // Refused in some sandboxes; the thread then shares the table as before.
  (void)::unshare(CLONE_FILES);
#endif
}

void end_process(int status) { std::exit(status); }

void handle_interruptions() {
  for (const int signal_number : INTERRUPTIONS) {
    struct sigaction current{};
    // Started to ignore it (nohup, a background job of a script): so be it.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action{};
    action.sa_handler = &on_interruption;
    ::sigemptyset(&action.sa_mask);
    for (const int other : INTERRUPTIONS) ::sigaddset(&action.sa_mask, other);
    (void)::sigaction(signal_number, &action, nullptr);
  }
}

bool removal::keep(std::size_t slot, PathView path) {
  const NativeView text = path.native();
  if (text.find('\0') != NativeView::npos) return false;
  std::size_t rest_start = 0;
  const int directory = open_leading_directories(path, rest_start);
  if (directory == -1) return false;
  const NativeView rest = text.substr(rest_start);  // shorter than PATH_MAX
  kept[slot].directory = directory;
  std::memcpy(kept[slot].rest, rest.data(), rest.size());
  kept[slot].rest[rest.size()] = '\0';
  return true;
}

void removal::remove(std::size_t slot) {
  (void)::unlinkat(kept[slot].directory, kept[slot].rest, 0);
}

void removal::forget(std::size_t slot) {
  if (kept[slot].directory >= 0) (void)::close(kept[slot].directory);
  kept[slot].directory = AT_FDCWD;
}

std::tm local_time_now() {
  // The precise clock: time() is the system's coarse one, a few milliseconds
  // behind, so a stamp taken just after a second began could name the second
  // before it, earlier than any other clock read that moment.
  timespec precise{};
  ::clock_gettime(CLOCK_REALTIME, &precise);
  const std::time_t now = precise.tv_sec;
  std::tm local{};
  ::tzset();
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace quenvale::platform
