// The POSIX process: its threads, the local time, the end, signals.

#include "platform/process.hpp"

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quenvale::platform {

namespace {

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler reads: the file to delete, there while
// `armed_ticket` holds the ticket of the `RemovedIfInterrupted` that wrote it.
// A path too long for one system call is not kept: unlink could not reach it.
char removal_path[PATH_MAX];
std::atomic<std::uint64_t> armed_ticket{0};
std::uint64_t last_ticket = 0;  // main thread only
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read from a signal handler");

// Async-signal-safe throughout: it may interrupt any code on any thread.
void on_interruption(int signal_number) {
  if (armed_ticket.load(std::memory_order_acquire) != 0) (void)::unlink(removal_path);
  // The system's own ending, with the status that tells which signal it was;
  // the signal stays blocked until the handler returns, and is then delivered.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signal_number, &default_action, nullptr);
  (void)::raise(signal_number);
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

RemovedIfInterrupted::RemovedIfInterrupted(PathView path) {
  const NativeView text = path.native();
  if (text.size() >= sizeof removal_path || text.find('\0') != NativeView::npos) return;
  // Unarmed while the path changes: a handler running meanwhile deletes nothing.
  armed_ticket.store(0, std::memory_order_release);
  std::memcpy(removal_path, text.data(), text.size());
  removal_path[text.size()] = '\0';
  ticket_ = ++last_ticket;
  armed_ticket.store(ticket_, std::memory_order_release);
}

void RemovedIfInterrupted::release() {
  std::uint64_t mine = std::exchange(ticket_, 0);
  if (mine != 0) (void)armed_ticket.compare_exchange_strong(mine, 0, std::memory_order_acq_rel);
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
