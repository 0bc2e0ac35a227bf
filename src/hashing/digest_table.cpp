#include "hashing/digest_table.hpp"

#include <algorithm>
#include <new>

namespace quenvale {

DigestTable::DigestTable(std::span<const HashAlgorithm> algorithms)
    : algorithms_(algorithms.begin(), algorithms.end()), row_size_(digests_size(algorithms)) {
  offsets_.fill(-1);
  std::size_t offset = 0;
  for (const HashAlgorithm algorithm : algorithms) {
    offsets_[static_cast<std::size_t>(algorithm)] = static_cast<std::int16_t>(offset);
    offset += digest_length(algorithm);
  }
  blocks_.reserve(MAX_BLOCKS);
}

DigestTable::DigestTable(std::size_t files, std::span<const HashAlgorithm> algorithms)
    : DigestTable(algorithms) {
  grow_to(files);
}

void DigestTable::grow_to(std::size_t files) {
  // Past 2^28 rows the list of blocks would have to move: as out of memory.
  if (files > MAX_BLOCKS * ROWS_PER_BLOCK) throw std::bad_alloc();
  // Whole blocks: memory straight from the system costs nothing until touched.
  while (blocks_.size() * ROWS_PER_BLOCK < files) blocks_.emplace_back(ROWS_PER_BLOCK * row_size_);
  prefault_rows_to(files);
  files_ = files;
}

// The new rows' pages are had by the one thread that grows the table, rather
// than by every worker that writes a digest into a page not yet there, each
// then waiting on the others. Ahead of need, doubling, within the last block:
// few calls, and at most a block's worth that no row may use.
void DigestTable::prefault_rows_to(std::size_t files) {
  if (files <= prefaulted_) return;
  const std::size_t last_block_end = (files + ROWS_PER_BLOCK - 1) / ROWS_PER_BLOCK * ROWS_PER_BLOCK;
  const std::size_t target = std::min(std::max(files, 2 * prefaulted_), last_block_end);
  for (std::size_t first = prefaulted_; first < target;) {
    const std::size_t end = std::min(target, (first / ROWS_PER_BLOCK + 1) * ROWS_PER_BLOCK);
    blocks_[first / ROWS_PER_BLOCK].prefault(first % ROWS_PER_BLOCK * row_size_,
                                             (end - first) * row_size_);
    first = end;
  }
  prefaulted_ = target;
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
