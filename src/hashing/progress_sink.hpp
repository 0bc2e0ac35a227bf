#pragma once
/// Where hashing reports how far it has come, so that it never needs to know
/// how, or whether, progress is shown.

#include <cstdint>

namespace quenvale {

/// Told of each unit of work done: bytes for one file hashed on the calling
/// thread, files for a batch. In a batch `advance` is called from the worker
/// threads, several at once, so an implementation must be safe for that; it
/// sits on the hashing path and should return at once.
class ProgressSink {
 public:
  virtual void advance(std::uint64_t n) = 0;

 protected:
  ~ProgressSink() = default;
};

}  // namespace quenvale
