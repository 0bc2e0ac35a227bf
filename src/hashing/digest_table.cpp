#include "hashing/digest_table.hpp"

#include <algorithm>

namespace quenvale {

DigestTable::DigestTable(std::size_t files, std::span<const HashAlgorithm> algorithms)
    : files_(files), row_size_(digests_size(algorithms)) {
  for (std::size_t first = 0; first < files; first += ROWS_PER_BLOCK) {
    const std::size_t rows = std::min(ROWS_PER_BLOCK, files - first);
    blocks_.emplace_back(rows * row_size_);
  }
}

std::span<std::byte> DigestTable::row(std::size_t file) {
  return {blocks_[file / ROWS_PER_BLOCK].data() + file % ROWS_PER_BLOCK * row_size_, row_size_};
}

std::span<const std::byte> DigestTable::row(std::size_t file) const {
  return const_cast<DigestTable*>(this)->row(file);
}

void DigestTable::release_rows_before(std::size_t file) {
  for (; released_blocks_ < file / ROWS_PER_BLOCK; ++released_blocks_) {
    blocks_[released_blocks_] = platform::SystemMemory(0);
  }
}

}  // namespace quenvale
