#pragma once
/// The digests of a list of files as bytes: one row per file, in list order,
/// each row the digests of the selected algorithms end to end in selection
/// order. Kept as bytes, a million files' digests take a fraction of their
/// text, and rows already written out can be given back.
///
/// Rows are written by any thread, each by one alone, while nothing else
/// touches the table; reading and releasing belong to one thread afterwards.

#include <cstddef>
#include <span>
#include <vector>

#include "hashing/algorithm.hpp"
#include "platform/process.hpp"

namespace quenvale {

class DigestTable {
 public:
  static constexpr std::size_t ROWS_PER_BLOCK = 4096;

  DigestTable(std::size_t files, std::span<const HashAlgorithm> algorithms);

  std::size_t files() const { return files_; }
  std::span<std::byte> row(std::size_t file);
  std::span<const std::byte> row(std::size_t file) const;

  /// Frees every whole block of rows that lies before row `file`.
  /// REQUIRES: those rows are not read again.
  void release_rows_before(std::size_t file);

 private:
  std::size_t files_;
  std::size_t row_size_;
  std::vector<platform::SystemMemory> blocks_;
  std::size_t released_blocks_ = 0;
};

}  // namespace quenvale
