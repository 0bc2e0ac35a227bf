// The POSIX process: errno texts, worker threads, clock, exit, memory.

#include "platform/process.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <time.h>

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
