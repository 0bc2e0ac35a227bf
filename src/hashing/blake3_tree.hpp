#pragma once
/// BLAKE3 over a message that arrives in pieces, with the bulk of each piece
/// cut into subtrees that any thread can hash.
///
/// BLAKE3 hashes each 1 KiB chunk of the message to a chaining value and joins
/// neighbouring values pairwise up a binary tree, the last node with a root
/// flag. A run of 2^k whole chunks that starts at a multiple of 2^k chunks is
/// a subtree of that tree whose value depends only on its bytes and where it
/// starts, so such runs can be hashed anywhere, in any order, and joined in
/// message order afterwards.
///
/// `Blake3Tree` is that join. `plan` cuts the next piece of the message into
/// subtrees, which `hash_subtree` hashes on any thread, and which `join` then
/// takes back one by one in the order `plan` gave them; `finish` gives the
/// digest. The last chunk of the message so far is always held back in the
/// tree (copied), so that every subtree handed out is known not to be the
/// root: without that, a message that ends exactly on a subtree's end could
/// not be finished. A tree belongs to one thread; `hash_subtree` is safe from
/// any, each subtree on one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quenvale {

/// One subtree of the message: its bytes, in the caller's buffer until it is
/// hashed, where it starts, and its chaining value once hashed.
struct Blake3Subtree {
  const std::byte* bytes = nullptr;  // chunks * 1 KiB; none once hashed
  std::uint64_t first_chunk = 0;     // a multiple of `chunks`
  std::uint32_t chunks = 0;          // a power of two, at most MAX_SUBTREE_CHUNKS
  std::array<std::uint8_t, 32> value{};
};

/// The most chunks `plan` puts in one subtree: 256 KiB, a fiftieth of a
/// millisecond's work or so, so that a 16 MiB piece gives every thread several.
inline constexpr std::uint32_t MAX_SUBTREE_CHUNKS = 256;

/// The most subtrees `plan` gives for a piece of `bytes` bytes, whatever the
/// message before it: room reserved once holds every piece's.
std::size_t max_subtrees_for(std::size_t bytes);

/// Computes `subtree.value` from its bytes and clears `bytes`; does nothing
/// to one already hashed. Safe from any thread.
void hash_subtree(Blake3Subtree& subtree);

/// The join of one message's subtrees into its digest (see the file comment).
class Blake3Tree {
 public:
  Blake3Tree();

  /// Appends to `subtrees` the subtrees that the next `bytes` of the message
  /// complete, in message order; some may come already hashed. The bytes
  /// of the others must stay where they are until each is hashed. The last
  /// chunk so far stays in the tree until more of the message follows.
  void plan(std::span<const std::byte> bytes, std::vector<Blake3Subtree>& subtrees);

  /// Takes back the next subtree that `plan` gave, hashed.
  /// REQUIRES: every subtree given before it was joined.
  void join(const Blake3Subtree& subtree);

  /// Writes the digest of the whole message, 32 bytes, to `out`.
  /// REQUIRES: every subtree given was joined.
  void finish(std::span<std::byte, 32> out) const;

 private:
  struct Node {
    std::array<std::uint8_t, 32> value;
    std::uint64_t chunks;
  };
  // The joined subtrees, each as large as can be: the binary form of the
  // chunk count, largest first.
  std::array<Node, 64> stack_{};
  std::size_t depth_ = 0;
  std::uint64_t planned_chunks_ = 0;  // the held-back chunk's number
  std::array<std::byte, 1024> last_chunk_{};
  std::size_t last_chunk_size_ = 0;
};

}  // namespace quenvale
