#pragma once
/// Hashing many files in parallel, one whole file per unit of work.
///
/// The batch borrows the path list and the bar for the length of the call;
/// the digests belong to the caller. Runs on one work-stealing pool per
/// process, with a worker per logical processor, created on first use; calls
/// from several threads share it.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/packed_strings.hpp"
#include "hashing/algorithm.hpp"

namespace quenvale {

class ConsoleProgress;

/// The digests of a batch as bytes: one row per file, in list order, each row
/// the digests of the selected algorithms end to end in selection order. Kept
/// as bytes, a million files' digests take a fraction of their text, and
/// rows already written out can be given back.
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
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t released_blocks_ = 0;
};

/// Hashes every file of `paths` with every algorithm of `algorithms` and
/// returns their digests, row i for file i. `bar` is advanced by one per file
/// hashed. After the first failure no further file is started; the first error
/// recorded is returned, as "Falha ao calcular hash de: {full path}" over the
/// error of `hash_file`.
Result<DigestTable> hash_files_parallel(const PathList& paths,
                                        std::span<const HashAlgorithm> algorithms,
                                        ConsoleProgress& bar);

}  // namespace quenvale
