#pragma once
/// The digests of a list of files as bytes: one row per file, in list order,
/// each row the digests of the selection the table was made for, end to end
/// in selection order, which hands out one file's digest by algorithm. Kept as bytes, a million
/// files' digests take a fraction of their text, and rows already written out can be given back.
///
/// The table grows on one thread while other threads write the rows already
/// handed to them, each row by one thread alone: rows never move. Growing,
/// reading and releasing belong to the thread that owns the table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hashing/algorithm.hpp"
#include "platform/memory.hpp"

namespace quenvale {

class DigestTable {
 public:
  static constexpr std::size_t ROWS_PER_BLOCK = 4096;

  /// A table of no rows yet, for the digests of `algorithms`.
  explicit DigestTable(std::span<const HashAlgorithm> algorithms);
  DigestTable(std::size_t files, std::span<const HashAlgorithm> algorithms);

  /// Adds rows up to `files`. REQUIRES: files >= this->files().
  void grow_to(std::size_t files);

  std::size_t files() const { return files_; }
  /// The selection, in its order.
  std::span<const HashAlgorithm> algorithms() const { return algorithms_; }
  /// File `file`'s digest of `algorithm`; empty when the selection lacks it.
  std::span<const std::byte> digest(std::size_t file, HashAlgorithm algorithm) const {
    const std::int16_t at = offsets_[static_cast<std::size_t>(algorithm)];
    if (at < 0) return {};
    return row(file).subspan(static_cast<std::size_t>(at), digest_length(algorithm));
  }
  std::span<std::byte> row(std::size_t file);
  std::span<const std::byte> row(std::size_t file) const;

  /// Frees every whole block of rows that lies before row `file`.
  /// REQUIRES: those rows are not read again.
  void release_rows_before(std::size_t file);

 private:
  // Room for 2^28 rows; the list of blocks is reserved whole, so that growing
  // never moves it under a writer.
  static constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 16;

  void prefault_rows_to(std::size_t files);

  std::vector<HashAlgorithm> algorithms_;
  // Where each algorithm's digest starts in a row; -1 outside the selection.
  std::array<std::int16_t, ALGORITHM_COUNT> offsets_;
  std::size_t files_ = 0;
  std::size_t prefaulted_ = 0;  // rows whose pages were asked for
  std::size_t row_size_;
  std::vector<platform::SystemMemory> blocks_;
  std::size_t released_blocks_ = 0;
};

}  // namespace quenvale
