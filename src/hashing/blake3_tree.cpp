#include "hashing/blake3_tree.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hashing/digest_state.hpp"

// The library's inner functions, flags and IV, which its public interface
// keeps to itself: hashing many chunks or parent nodes at once, and one
// compression. The C headers it includes come first, outside the C block,
// so that their guards keep them from being read again inside it.
#include <assert.h>
#include <blake3.h>
#include <immintrin.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
extern "C" {
#include <blake3_impl.h>
}

namespace quenvale {

namespace {

constexpr std::size_t CHUNK_BYTES = BLAKE3_CHUNK_LEN;
constexpr std::size_t BLOCK_BYTES = BLAKE3_BLOCK_LEN;
constexpr std::size_t VALUE_BYTES = BLAKE3_OUT_LEN;
using Value = std::array<std::uint8_t, VALUE_BYTES>;

static_assert(BLAKE3_CHUNK_LEN == 1024 && BLAKE3_OUT_LEN == 32);

const std::uint8_t* as_input(const std::byte* bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes);
}

// The chaining value of the parent of `left` and `right`, never the root.
Value parent_value(const Value& left, const Value& right) {
  std::uint8_t block[BLOCK_BYTES];
  std::memcpy(block, left.data(), VALUE_BYTES);
  std::memcpy(block + VALUE_BYTES, right.data(), VALUE_BYTES);
  const std::uint8_t* input = block;
  Value value;
  blake3_hash_many(&input, 1, 1, IV, 0, false, PARENT, 0, 0, value.data());
  return value;
}

// A chunk's last block, ready to be compressed as a node of its own, with or
// without the root flag: the chaining value of the blocks before it, the
// block zero-padded, its length and flags.
struct ChunkEnd {
  std::uint32_t input[8];
  std::uint8_t block[BLOCK_BYTES] = {};
  std::uint8_t block_bytes = 0;
  std::uint8_t flags = 0;
  std::uint64_t chunk = 0;
};

// The last (or only) chunk of the message: from 0 to 1024 bytes.
ChunkEnd chunk_end(std::span<const std::byte> bytes, std::uint64_t chunk) {
  ChunkEnd end;
  std::memcpy(end.input, IV, sizeof end.input);
  end.chunk = chunk;
  const std::size_t blocks =
      std::max<std::size_t>(1, (bytes.size() + BLOCK_BYTES - 1) / BLOCK_BYTES);
  for (std::size_t b = 0; b + 1 < blocks; ++b) {
    blake3_compress_in_place(end.input, as_input(bytes.data() + b * BLOCK_BYTES), BLOCK_BYTES,
                             chunk, b == 0 ? CHUNK_START : 0);
  }
  const std::span<const std::byte> last = bytes.subspan((blocks - 1) * BLOCK_BYTES);
  if (!last.empty()) std::memcpy(end.block, last.data(), last.size());
  end.block_bytes = static_cast<std::uint8_t>(last.size());
  end.flags = CHUNK_END | (blocks == 1 ? CHUNK_START : 0);
  return end;
}

Value chunk_end_value(const ChunkEnd& end) {
  std::uint32_t words[8];
  std::memcpy(words, end.input, sizeof words);
  blake3_compress_in_place(words, end.block, end.block_bytes, end.chunk, end.flags);
  Value value;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 4; ++b) {
      value[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    }
  }
  return value;
}

// The first 32 bytes of the root node's output: the digest.
void write_root(const std::uint32_t input[8], const std::uint8_t block[BLOCK_BYTES],
                std::uint8_t block_bytes, std::uint64_t chunk, std::uint8_t flags,
                std::span<std::byte, 32> out) {
  std::uint8_t output[2 * VALUE_BYTES];
  blake3_compress_xof(input, block, block_bytes, chunk, flags | ROOT, output);
  std::memcpy(out.data(), output, VALUE_BYTES);
}

// Cuts `chunks` whole chunks from chunk number `first` on into subtrees, each
// as large as its start allows, up to MAX_SUBTREE_CHUNKS.
void cut_into_subtrees(const std::byte* bytes, std::uint64_t first, std::uint64_t chunks,
                       std::vector<Blake3Subtree>& subtrees) {
  while (chunks > 0) {
    std::uint64_t size = std::bit_floor(std::min<std::uint64_t>(chunks, MAX_SUBTREE_CHUNKS));
    if (first != 0) size = std::min(size, first & (~first + 1));  // the start's alignment
    subtrees.push_back(
        {.bytes = bytes, .first_chunk = first, .chunks = static_cast<std::uint32_t>(size)});
    bytes += size * CHUNK_BYTES;
    first += size;
    chunks -= size;
  }
}

}  // namespace

std::size_t max_subtrees_for(std::size_t bytes) {
  // The chunk held back before, a run up to the first aligned start, the
  // full subtrees, and a run of ever smaller ones at the end.
  const auto steps = static_cast<std::size_t>(std::bit_width(MAX_SUBTREE_CHUNKS));
  return 1 + 2 * steps + bytes / CHUNK_BYTES / MAX_SUBTREE_CHUNKS;
}

void hash_subtree(Blake3Subtree& subtree) {
  if (subtree.bytes == nullptr) return;
  // The chunks' values, then each level of parents, all at once as the
  // library hashes many inputs side by side.
  const std::uint8_t* inputs[MAX_SUBTREE_CHUNKS] =
      {};  // all set before use; the compiler cannot tell
  std::uint8_t values[2][MAX_SUBTREE_CHUNKS * VALUE_BYTES];
  std::size_t count = subtree.chunks;
  for (std::size_t i = 0; i < count; ++i) inputs[i] = as_input(subtree.bytes + i * CHUNK_BYTES);
  blake3_hash_many(inputs, count, CHUNK_BYTES / BLOCK_BYTES, IV, subtree.first_chunk, true, 0,
                   CHUNK_START, CHUNK_END, values[0]);
  int level = 0;
  for (; count > 1; count /= 2, level ^= 1) {
    for (std::size_t i = 0; i < count / 2; ++i) inputs[i] = values[level] + i * 2 * VALUE_BYTES;
    blake3_hash_many(inputs, count / 2, 1, IV, 0, false, PARENT, 0, 0, values[level ^ 1]);
  }
  std::memcpy(subtree.value.data(), values[level], VALUE_BYTES);
  subtree.bytes = nullptr;
}

Blake3Tree::Blake3Tree() { detect_blake3_features_once(); }

void Blake3Tree::plan(std::span<const std::byte> bytes, std::vector<Blake3Subtree>& subtrees) {
  if (bytes.empty()) return;
  if (last_chunk_size_ > 0) {
    // The chunk held back is completed first; once more follows it, it is
    // no longer the last, and no longer the root.
    const std::size_t taken = std::min(CHUNK_BYTES - last_chunk_size_, bytes.size());
    std::memcpy(last_chunk_.data() + last_chunk_size_, bytes.data(), taken);
    last_chunk_size_ += taken;
    bytes = bytes.subspan(taken);
    if (bytes.empty()) return;
    Blake3Subtree held{.bytes = last_chunk_.data(), .first_chunk = planned_chunks_, .chunks = 1};
    hash_subtree(held);  // before the chunk is overwritten below
    subtrees.push_back(held);
    ++planned_chunks_;
  }
  // The last chunk of these bytes, whole or not, waits for what follows.
  const std::size_t kept = (bytes.size() - 1) % CHUNK_BYTES + 1;
  const std::uint64_t whole = (bytes.size() - kept) / CHUNK_BYTES;
  cut_into_subtrees(bytes.data(), planned_chunks_, whole, subtrees);
  planned_chunks_ += whole;
  std::memcpy(last_chunk_.data(), bytes.data() + whole * CHUNK_BYTES, kept);
  last_chunk_size_ = kept;
}

void Blake3Tree::join(const Blake3Subtree& subtree) {
  // Two neighbours of one size make their parent, as long as the count below
  // them is a multiple of twice that size, which the binary form keeps.
  Node node{subtree.value, subtree.chunks};
  while (depth_ > 0 && stack_[depth_ - 1].chunks == node.chunks) {
    node = {parent_value(stack_[depth_ - 1].value, node.value), 2 * node.chunks};
    --depth_;
  }
  stack_[depth_++] = node;
}

void Blake3Tree::finish(std::span<std::byte, 32> out) const {
  const ChunkEnd end = chunk_end(std::span(last_chunk_).first(last_chunk_size_), planned_chunks_);
  if (depth_ == 0) {  // the message is one chunk at most: that chunk is the root
    write_root(end.input, end.block, end.block_bytes, end.chunk, end.flags, out);
    return;
  }
  // The last chunk joins every subtree on the stack, from the smallest up;
  // the join with the largest is the root.
  Value right = chunk_end_value(end);
  for (std::size_t i = depth_ - 1; i > 0; --i) right = parent_value(stack_[i].value, right);
  std::uint8_t block[BLOCK_BYTES];
  std::memcpy(block, stack_[0].value.data(), VALUE_BYTES);
  std::memcpy(block + VALUE_BYTES, right.data(), VALUE_BYTES);
  write_root(IV, block, BLOCK_BYTES, 0, PARENT, out);
}

}  // namespace quenvale
