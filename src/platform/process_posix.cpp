// The POSIX process: errno texts, worker threads, clock, exit, signals,
// memory.

#include "platform/process.hpp"

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace quenvale::platform {

namespace {

// strerror_r has two incompatible signatures; overloads pick the right one.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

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
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  (void)::sigaction(signal_number, &default_action, nullptr);
  (void)::raise(signal_number);
}

}  // namespace

Error system_error(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return Error(fmt::format("{} (os error {})", text, error_number));
}

void prepare_file_worker_thread() {
  // ThreadSanitizer takes descriptor numbers as process-wide and would see two
  // threads' own descriptor 3 as one; its builds keep the shared table.
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  // Refused in some sandboxes; the thread then shares the table as before.
  (void)::unshare(CLONE_FILES);
#endif
}

void end_process(int status) { std::exit(status); }

void handle_interruptions() {
  for (const int signal_number : INTERRUPTIONS) {
    struct sigaction current {};
    // Started to ignore it (nohup, a background job of a script): so be it.
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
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
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::tzset();
  ::localtime_r(&now, &local);
  return local;
}

SystemMemory::SystemMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

SystemMemory::~SystemMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  const std::size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  void* memory = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  // Only a hint: where huge pages are off or short, the pages stay small.
  (void)::madvise(memory, rounded, MADV_HUGEPAGE);
  data_ = static_cast<std::byte*>(memory);
}

ReadBuffer::~ReadBuffer() { std::free(data_); }

}  // namespace quenvale::platform
