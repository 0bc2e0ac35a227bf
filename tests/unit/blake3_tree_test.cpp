#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hashing/algorithm.hpp"
#include "hashing/blake3_tree.hpp"
#include "hashing/digest_state.hpp"
#include "reference_files.hpp"

namespace quenvale {
namespace {

// The message fed to a tree in pieces of `pieces` bytes (in turn, the last
// cut short), its subtrees hashed in a random order, as threads would finish
// them, and joined in the order given.
std::string tree_digest(std::string_view message, std::span<const std::size_t> pieces,
                        std::mt19937& random) {
  Blake3Tree tree;
  std::vector<Blake3Subtree> subtrees;
  for (std::size_t offset = 0, i = 0; offset < message.size(); ++i) {
    const std::size_t size = std::min(pieces[i % pieces.size()], message.size() - offset);
    tree.plan(std::as_bytes(std::span(message.substr(offset, size))), subtrees);
    offset += size;
  }
  std::vector<Blake3Subtree*> order;
  for (Blake3Subtree& subtree : subtrees) {
    EXPECT_LE(subtree.chunks, MAX_SUBTREE_CHUNKS);
    order.push_back(&subtree);
  }
  std::ranges::shuffle(order, random);
  for (Blake3Subtree* subtree : order) hash_subtree(*subtree);
  for (const Blake3Subtree& subtree : subtrees) tree.join(subtree);
  std::array<std::byte, 32> digest;
  tree.finish(digest);
  return to_lower_hex(digest);
}

// How the pieces are cut: whole, a byte at a time, on either side of a chunk
// and of a subtree, and unevenly.
const std::vector<std::vector<std::size_t>> PIECES = {
    {std::size_t{1} << 40}, {1}, {1023}, {1024}, {1025}, {64 * 1024}, {256 * 1024 + 1}, {7, 5000},
    {3 * 1024, 1, 100000},
};

// The published vectors, however the message is cut.
TEST(Blake3Tree, PublishedVectorsHoweverTheMessageIsCut) {
  std::mt19937 random(3);
  for (const testing::Blake3Vector& v : testing::BLAKE3_VECTORS) {
    const std::string message = testing::reference_content(v.length);
    for (const std::vector<std::size_t>& pieces : PIECES) {
      EXPECT_EQ(tree_digest(message, pieces, random), v.hex)
          << v.length << " bytes in pieces of " << pieces.front();
    }
  }
}

// Around the edges of a subtree, of two, and of a 16 MiB read, the tree gives
// what the library's own hasher gives for the whole message.
TEST(Blake3Tree, SameDigestAsTheLibraryAroundSubtreeEdges) {
  const std::size_t subtree = MAX_SUBTREE_CHUNKS * std::size_t{1024};
  const std::size_t sizes[] = {
      subtree - 1024,     subtree - 1,           subtree,
      subtree + 1,        subtree + 1024,        2 * subtree + 1,
      3 * subtree,        testing::CHUNK - 1,    testing::CHUNK,
      testing::CHUNK + 1, testing::CHUNK + 1025, 2 * testing::CHUNK + 3 * subtree + 7};
  const std::string longest = testing::reference_content(std::ranges::max(sizes));
  std::mt19937 random(5);
  for (const std::size_t size : sizes) {
    const std::string_view message = std::string_view(longest).substr(0, size);
    DigestState library = DigestState::create(HashAlgorithm::Blake3);
    library.update(std::as_bytes(std::span(message)));
    const std::string expected = std::move(library).finalize_hex();
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{testing::CHUNK}, {subtree + 1}, {1000, testing::CHUNK}}) {
      EXPECT_EQ(tree_digest(message, pieces, random), expected)
          << size << " bytes in pieces of " << pieces.front();
    }
  }
}

}  // namespace
}  // namespace quenvale
