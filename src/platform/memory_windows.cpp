// Windows memory straight from the system: VirtualAlloc.

#include "platform/memory.hpp"

#include <algorithm>
#include <new>

#include "platform/windows_support.hpp"

namespace quenvale::platform {

// The pages come as they are written.
void SystemMemory::prefault(std::size_t, std::size_t) {}

// Large pages need a privilege users do not have: the pages come as they are
// written.
void expect_filled(void*, std::size_t) {}

SystemMemory::SystemMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

SystemMemory::~SystemMemory() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  // Whole pages straight from the system, never touched before the first read.
  void* memory = ::VirtualAlloc(nullptr, std::max<std::size_t>(size, 1), MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

ReadBuffer::~ReadBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }

}  // namespace quenvale::platform
