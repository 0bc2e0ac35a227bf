// POSIX memory straight from the system: mmap, and huge pages for reads.

#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace quenvale::platform {

namespace {

constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

}  // namespace

SystemMemory::SystemMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

SystemMemory::~SystemMemory() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

void SystemMemory::prefault(std::size_t offset, std::size_t length) {
  if (length == 0) return;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t start = offset / page * page;
  // A kernel older than the advice (5.14) refuses it: the pages then come as
  // they are written.
  (void)::madvise(data_ + start, offset + length - start, MADV_POPULATE_WRITE);
}

void expect_filled(void* data, std::size_t size) {
  // The whole huge pages inside the block: only those can be had as such.
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  const std::uintptr_t end = (start + size) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  if (end <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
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
