#pragma once
/// Memory straight from the system, for what the heap would keep or lay out
/// badly: blocks meant to be handed back as a run goes on, and read buffers.
///
/// Safe from any thread; ordering what threads write into the memory is the
/// caller's concern.

#include <cstddef>
#include <span>
#include <utility>

namespace quenvale::platform {

/// `size` bytes straight from the system, zero until written, handed back to
/// the system when dropped. The heap may keep large blocks it has freed for
/// later use, so memory meant to shrink a peak as it is released comes from
/// here. A failed allocation throws std::bad_alloc, like any other.
class SystemMemory {
 public:
  explicit SystemMemory(std::size_t size);
  ~SystemMemory();
  SystemMemory(SystemMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SystemMemory& operator=(SystemMemory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  SystemMemory(const SystemMemory&) = delete;
  SystemMemory& operator=(const SystemMemory&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

  /// Has the system back `length` bytes from `offset` now, where it can
  /// (Linux), so that the threads that write them later do not each stop
  /// for those pages, one after another on the same lock. Only a hint.
  void prefault(std::size_t offset, std::size_t length);

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

/// Tells the system that the memory at `data`, `size` bytes just allocated
/// and not yet touched, is to be filled whole soon: where it offers huge pages
/// (Linux), they come a few at a time instead of a fault for every small page,
/// which for a list of a million lines costs more than reading it. Only a
/// hint; small blocks are left as they are.
void expect_filled(void* data, std::size_t size);

/// `expect_filled` over the room a vector or string has reserved.
template <typename Container>
void expect_filled(Container& container) {
  expect_filled(container.data(), container.capacity() * sizeof(*container.data()));
}

/// Memory for large sequential reads, `size` bytes, not zero-filled, on huge
/// pages where the system offers them: that spares the kernel's copy into it
/// and the code reading it most of their TLB misses. Freed when dropped; a
/// failed allocation throws std::bad_alloc, like any other.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::span<std::byte> bytes() const { return {data_, size_}; }

 private:
  std::byte* data_;
  std::size_t size_;
};

}  // namespace quenvale::platform
