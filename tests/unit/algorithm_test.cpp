/*
 * Checks the algorithm catalogue, sets of algorithms, incremental digests and the hex routines
 * against fixed expectations. The catalogue tests tie together enum values, names, digest lengths
 * and the lookups that lead back from them. The digest tests feed messages through two helpers,
 * which create a state, update it piece by piece and finalize it to hex; published digests anchor
 * the results, and later tests use those helpers as the yardstick for splitting, moving and
 * restarting. The hex tests cover writing and then reading back, so a digest's text form is held
 * to one spelling on output and either case on input.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hashing/algorithm.hpp"
#include "hashing/digest_state.hpp"
#include "hashing/file_digest.hpp"
#include "reference_files.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;

// Nothing is copied: the span shows the text's own bytes, which must live until the update that
// reads them returns. The length comes from the view, so NUL bytes are included.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A piece must be at least 1, since a piece of 0 would never shorten the message. An empty message
// gets no update at all, so its digest is that of a fresh state.
std::string digest_in_pieces(HashAlgorithm algorithm, std::string_view message, std::size_t piece) {
  DigestState state = DigestState::create(algorithm);
  while (!message.empty()) {
    const std::size_t n = std::min(piece, message.size());
    state.update(bytes_of(message.substr(0, n)));
    message.remove_prefix(n);
  }
  // finalize_hex is called on an rvalue to show that it ends the message; the state needs
  // restart() before it can take another.
  return std::move(state).finalize_hex();
}

std::string digest_of(HashAlgorithm algorithm, std::string_view message) {
  // One more than the size puts the whole message into a single update and keeps the piece above 0
  // for an empty message.
  return digest_in_pieces(algorithm, message, message.size() + 1);
}

TEST(AlgorithmCatalogue, NamesLengthsAndMenuValues) {
  struct Row {
    HashAlgorithm algorithm;
    std::uint8_t value;
    std::string_view name;
    std::size_t length;
  } rows[] = {
      {A::Md5, 0, "MD5", 16},           {A::Sha1, 1, "SHA-1", 20},
      {A::Sha224, 2, "SHA-224", 28},    {A::Sha256, 3, "SHA-256", 32},
      {A::Sha384, 4, "SHA-384", 48},    {A::Sha512, 5, "SHA-512", 64},
      {A::Sha3_224, 6, "SHA3-224", 28}, {A::Sha3_256, 7, "SHA3-256", 32},
      {A::Sha3_384, 8, "SHA3-384", 48}, {A::Sha3_512, 9, "SHA3-512", 64},
      {A::Blake2b, 10, "BLAKE2b", 64},  {A::Blake2s, 11, "BLAKE2s", 32},
      {A::Blake3, 12, "BLAKE3", 32},
  };
  // Pins the enum to one byte; the value column below has the same width.
  static_assert(sizeof(HashAlgorithm) == 1);
  // Fails first when an algorithm has been added without a row here, since the loop would not
  // notice the gap.
  ASSERT_EQ(std::size(rows), ALGORITHM_COUNT);
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<std::uint8_t>(row.algorithm), row.value) << row.name;
    // The enum value doubles as the index into ALL_ALGORITHMS, so reordering either one breaks
    // this.
    EXPECT_EQ(ALL_ALGORITHMS[row.value], row.algorithm) << row.name;
    EXPECT_EQ(display_name(row.algorithm), row.name);
    EXPECT_EQ(digest_length(row.algorithm), row.length) << row.name;
  }
}

TEST(AlgorithmCatalogue, TakesTheAlgorithmFromAListsFileName) {
  // The algorithm may stand before SUMS or in the extension, in either case, and a .txt behind it
  // does not hide it. B2SUMS means BLAKE2b, not BLAKE2s. Names without an algorithm give no value,
  // even when they contain digits or consist of "sums" alone.
  const struct {
    std::string_view name;
    std::optional<HashAlgorithm> algorithm;
  } cases[] = {
      {"SHA256SUMS", HashAlgorithm::Sha256},
      {"SHA1SUMS", HashAlgorithm::Sha1},
      {"MD5SUMS", HashAlgorithm::Md5},
      {"B3SUMS", HashAlgorithm::Blake3},
      {"B2SUMS", HashAlgorithm::Blake2b},
      {"ubuntu.iso.sha256", HashAlgorithm::Sha256},
      {"x.sha512", HashAlgorithm::Sha512},
      {"x.md5", HashAlgorithm::Md5},
      {"x.b3", HashAlgorithm::Blake3},
      {"sha3-256sums.txt", HashAlgorithm::Sha3_256},
      {"SHA256SUMS.txt", HashAlgorithm::Sha256},
      {"checksum_20261221_000818.txt", std::nullopt},
      {"lista.txt", std::nullopt},
      {"sums", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(algorithm_of_list_name(c.name), c.algorithm) << c.name;
}

// The loose lookup ignores case, takes "_" for "-" or no separator at all, and knows short forms
// such as b3 and the length suffix in blake2b-512. Unknown and empty names give no value rather
// than a default.
TEST(AlgorithmCatalogue, NamesAlgorithmsWhateverTheSpelling) {
  EXPECT_EQ(algorithm_named("sha3-256"), HashAlgorithm::Sha3_256);
  EXPECT_EQ(algorithm_named("SHA3_256"), HashAlgorithm::Sha3_256);
  EXPECT_EQ(algorithm_named("sha256"), HashAlgorithm::Sha256);
  EXPECT_EQ(algorithm_named("blake2b-512"), HashAlgorithm::Blake2b);
  EXPECT_EQ(algorithm_named("BLAKE2s"), HashAlgorithm::Blake2s);
  EXPECT_EQ(algorithm_named("b3"), HashAlgorithm::Blake3);
  EXPECT_EQ(algorithm_named("crc32"), std::nullopt);
  EXPECT_EQ(algorithm_named(""), std::nullopt);
  // Both lookups must lead from a display name back to its own row, so a new table row is covered
  // without a change here.
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) {
    EXPECT_EQ(algorithm_named(row.display_name), row.algorithm) << row.display_name;
    EXPECT_EQ(algorithm_with_display_name(row.display_name), row.algorithm) << row.display_name;
  }
  // Quenvale's own lists spell the display name exactly.
  for (const std::string_view name : {"sha-256", "SHA256", "SHA-256 ", "", "B3"}) {
    // Near misses for the strict lookup: wrong case, missing hyphen, trailing space, nothing at
    // all, and a short form the loose lookup accepts.
    EXPECT_EQ(algorithm_with_display_name(name), std::nullopt) << name;
  }
}

// A length alone may not settle the algorithm: 32 bytes fit four of them and 64 bytes three. The
// candidates come in menu order, and a length that fits none, such as 24, gives an empty list.
TEST(AlgorithmCatalogue, DigestLengthsNameTheirAlgorithms) {
  EXPECT_EQ(algorithms_of_length(16), (std::vector{HashAlgorithm::Md5}));
  EXPECT_EQ(algorithms_of_length(20), (std::vector{HashAlgorithm::Sha1}));
  EXPECT_EQ(algorithms_of_length(32), (std::vector{HashAlgorithm::Sha256, HashAlgorithm::Sha3_256,
                                                   HashAlgorithm::Blake2s, HashAlgorithm::Blake3}));
  EXPECT_EQ(algorithms_of_length(64),
            (std::vector{HashAlgorithm::Sha512, HashAlgorithm::Sha3_512, HashAlgorithm::Blake2b}));
  EXPECT_TRUE(algorithms_of_length(24).empty());
}

TEST(AlgorithmSet, ListsAndNamesItsAlgorithmsInMenuOrder) {
  AlgorithmSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.names(), "");
  set.insert(A::Blake3);
  // With a single name there is nothing to join, so the final separator does not appear.
  EXPECT_EQ(set.names(" ou "), "BLAKE3");
  // Adds one algorithm that is already present and two new ones out of order: the size becomes 3,
  // not 4, and the listing still starts with MD5.
  set |= AlgorithmSet(std::vector{A::Sha3_256, A::Md5, A::Blake3});
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(A::Md5));
  EXPECT_FALSE(set.contains(A::Sha256));
  EXPECT_EQ(set.algorithms(), (std::vector{A::Md5, A::Sha3_256, A::Blake3}));
  EXPECT_EQ(set.names(), "MD5, SHA3-256, BLAKE3");
  // The argument replaces only the last separator; the earlier ones stay commas.
  EXPECT_EQ(set.names(" ou "), "MD5, SHA3-256 ou BLAKE3");
  // Equality depends on the members alone, not on the order in which they were added.
  EXPECT_EQ(set, AlgorithmSet(A::Md5) | AlgorithmSet(A::Blake3) | AlgorithmSet(A::Sha3_256));

  const AlgorithmSet all = AlgorithmSet::all();
  EXPECT_EQ(all.size(), ALGORITHM_COUNT);
  EXPECT_EQ(all.algorithms(), std::vector(ALL_ALGORITHMS.begin(), ALL_ALGORITHMS.end()));
  EXPECT_EQ(all.names(" ou "),
            "MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, SHA3-224, SHA3-256, SHA3-384, "
            "SHA3-512, BLAKE2b, BLAKE2s ou BLAKE3");
}

// FIPS 180-4 / FIPS 202 example values, RFC 1321 and RFC 3174, the BLAKE2
// reference KATs and RFC 7693 appendices, and the BLAKE3 reference.
TEST(DigestState, PublishedVectors) {
  // Must outlive the table, whose messages are views into it. A million bytes are exactly 15,625
  // blocks of 64 bytes, as MD5, SHA-1, SHA-224 and SHA-256 use, but 7,812 blocks and 64 bytes over
  // with the 128-byte blocks of SHA-384 and SHA-512, so both full and partial last blocks occur.
  const std::string million_a(1'000'000, 'a');
  struct Vector {
    HashAlgorithm algorithm;
    std::string_view message;
    std::string_view hex;
  } vectors[] = {
      {A::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {A::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {A::Md5, million_a, "7707d6ae4e027c70eea2a935c2296f21"},
      {A::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {A::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {A::Sha1, million_a, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {A::Sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {A::Sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {A::Sha224, million_a, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {A::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {A::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {A::Sha256, million_a, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {A::Sha384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
      {A::Sha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {A::Sha384, million_a,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      {A::Sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {A::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {A::Sha512, million_a,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
      {A::Sha3_224, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
      {A::Sha3_224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {A::Sha3_224, million_a, "d69335b93325192e516a912e6d19a15cb51c6ed5c15243e7a7fd653c"},
      {A::Sha3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {A::Sha3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {A::Sha3_256, million_a, "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
      {A::Sha3_384, "",
       "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e058d5f004"},
      {A::Sha3_384, "abc",
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
      {A::Sha3_384, million_a,
       "eee9e24d78c1855337983451df97c8ad9eedf256c6334f8e948d252d5e0e76847aa0774ddb90a842190d2c558b4b8340"},
      {A::Sha3_512, "",
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
       "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
      {A::Sha3_512, "abc",
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      {A::Sha3_512, million_a,
       "3c3a876da14034ab60627c077bb98f7e120a2a5370212dffb3385a18d4f38859"
       "ed311d0a9d5141ce9cc5c66ee689b266a8aa18ace8282a0e0db596c90b0a7b87"},
      {A::Blake2b, "",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
       "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
      {A::Blake2b, "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {A::Blake2b, million_a,
       "98fb3efb7206fd19ebf69b6f312cf7b64e3b94dbe1a17107913975a793f177e1"
       "d077609d7fba363cbba00d05f7aa4e4fa8715d6428104c0a75643b0ff3fd3eaf"},
      {A::Blake2s, "", "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
      {A::Blake2s, "abc", "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      {A::Blake2s, million_a, "bec0c0e6cde5b67acb73b81f79a67a4079ae1c60dac9d2661af18e9f8b50dfa5"},
      {A::Blake3, "", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {A::Blake3, "abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {A::Blake3, million_a, "616f575a1b58d4c9797d4217b9730ae5e6eb319d76edef6549b46f4efe31ff8b"},
  };
  for (const Vector& v : vectors) {
    // The message goes in as one update; other splits are compared with this form further down, so
    // these vectors vouch for them as well.
    EXPECT_EQ(digest_of(v.algorithm, v.message), v.hex)
        << display_name(v.algorithm) << " of " << v.message.size() << " bytes";
  }
}

TEST(DigestState, Blake3ReferenceInputs) {
  // BLAKE3 joins 1,024-byte chunks in a tree, so its result depends on length in ways a short
  // message such as abc never exercises. The length is printed to show which entry failed.
  for (const testing::Blake3Vector& v : testing::BLAKE3_VECTORS) {
    EXPECT_EQ(digest_of(A::Blake3, testing::reference_content(v.length)), v.hex)
        << v.length << " bytes";
  }
}

// Keccak-256 with the original 0x01 padding, as used before FIPS 202, gives
// c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470 here.
TEST(DigestState, Sha3UsesTheFips202SuffixNotKeccak) {
  // With an empty message the padding is all that gets absorbed, so a wrong suffix shows up with
  // no other cause to suspect.
  EXPECT_EQ(digest_of(A::Sha3_256, ""),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

TEST(DigestState, DigestDoesNotDependOnHowTheInputIsSplit) {
  // Just over one chunk, so the chunk-sized splits leave a tail of their own.
  std::string message(READ_BUFFER_SIZE + 4099, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : message) c = static_cast<char>(random());
  // Feeding single bytes costs one update per byte, so that check uses a shorter text. 4,099 is 4
  // times 1,024 plus 3: it crosses several block and chunk borders and still ends inside a block.
  const std::string_view small = std::string_view(message).substr(0, 4099);

  for (HashAlgorithm algorithm : ALL_ALGORITHMS) {
    SCOPED_TRACE(display_name(algorithm));
    const std::string whole = digest_of(algorithm, message);
    // One below, at and one above the buffer size, leaving 4,100, 4,099 and 4,098 bytes after the
    // first piece, so the border falls differently within the blocks.
    for (std::size_t piece : {READ_BUFFER_SIZE - 1, READ_BUFFER_SIZE, READ_BUFFER_SIZE + 1}) {
      EXPECT_EQ(digest_in_pieces(algorithm, message, piece), whole) << "pieces of " << piece;
    }
    EXPECT_EQ(digest_in_pieces(algorithm, small, 1), digest_of(algorithm, small));

    // Empty pieces anywhere change nothing.
    DigestState state = DigestState::create(algorithm);
    state.update({});
    // 100 bytes are one 64-byte block and 36 more, so for algorithms with such blocks the next
    // empty update meets a partly filled one.
    state.update(bytes_of(small.substr(0, 100)));
    state.update({});
    state.update(bytes_of(small.substr(100)));
    EXPECT_EQ(std::move(state).finalize_hex(), digest_of(algorithm, small));
  }
}

// Each update adds a single byte, far less than a block, so the unprocessed input has to travel
// with the state through both the move construction and the move assignment. Losing it would give
// the digest of "bc" or "c".
TEST(DigestState, KeepsItsProgressWhenMoved) {
  for (HashAlgorithm algorithm : ALL_ALGORITHMS) {
    DigestState first = DigestState::create(algorithm);
    first.update(bytes_of("a"));
    DigestState second(std::move(first));
    second.update(bytes_of("b"));
    // Starts with a different algorithm on purpose, hence the special case for MD5: the assignment
    // must replace the kind of state as well as its contents.
    DigestState third = DigestState::create(algorithm == A::Md5 ? A::Blake3 : A::Md5);
    third = std::move(second);
    third.update(bytes_of("c"));
    EXPECT_EQ(third.algorithm(), algorithm);
    EXPECT_EQ(std::move(third).finalize_hex(), digest_of(algorithm, "abc"))
        << display_name(algorithm);
  }
}

// A restarted state forgets the previous message, finished or not.
TEST(DigestState, RestartBeginsANewMessage) {
  for (HashAlgorithm algorithm : ALL_ALGORITHMS) {
    DigestState state = DigestState::create(algorithm);
    state.update(bytes_of("previous"));
    (void)std::move(state).finalize_hex();
    // The object is still usable after the rvalue call, because std::move by itself empties
    // nothing; restart() makes it ready for a new message with the same algorithm.
    state.restart();
    state.update(bytes_of("abc"));
    EXPECT_EQ(std::move(state).finalize_hex(), digest_of(algorithm, "abc"))
        << display_name(algorithm);
    // Two restarts in a row of events: one after a finished digest, one in the middle of a
    // message. The empty digest at the end proves that no byte of "half way" is left.
    state.restart();
    state.update(bytes_of("half way"));
    state.restart();
    EXPECT_EQ(std::move(state).finalize_hex(), digest_of(algorithm, "")) << display_name(algorithm);
  }
}

TEST(ToLowerHex, TwoLowerCaseDigitsPerByteHighNibbleFirst) {
  // The cases include an empty input, a byte below 0x10 that must keep its leading zero, and
  // values from 0x80 up, which would go wrong if bytes were treated as signed.
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view hex;
  } cases[] = {
      {{}, ""},
      {{0x0a}, "0a"},
      {{0x00, 0x0a, 0x7f, 0x80, 0xab, 0xff}, "000a7f80abff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xcd, 0xef}, "0123456789cdef"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_hex(std::as_bytes(std::span(c.bytes))), c.hex);
  }
}

// Reading hex undoes writing it, in either case, and refuses anything but
// exactly the digits the bytes need.
TEST(ParseHex, ReadsWhatToLowerHexWritesInEitherCase) {
  // One byte of each value from 0 to 255, so both digits of a pair take on all sixteen values.
  std::vector<std::byte> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i);
  std::string hex = to_lower_hex(bytes);
  std::vector<std::byte> read(bytes.size());
  // ASSERT rather than EXPECT, since comparing the bytes means nothing once parsing has failed.
  ASSERT_TRUE(parse_hex(hex, read));
  EXPECT_EQ(read, bytes);
  // toupper needs a value in the range of unsigned char, hence the inner cast. Digits stay as they
  // are, and only a to f change.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Cleared so that the second comparison cannot pass on bytes left from the first.
  std::fill(read.begin(), read.end(), std::byte{0});
  ASSERT_TRUE(parse_hex(hex, read));
  EXPECT_EQ(read, bytes);

  // Two bytes need exactly four digits. The cases below have three, five or none, or four
  // characters of which one is no digit.
  std::array<std::byte, 2> two{};
  for (const std::string_view refused :
       {std::string_view("0a1"), std::string_view("0a1b2"), std::string_view(""),
        std::string_view("0g1f"), std::string_view("0a 1"), std::string_view("0\0af", 4)}) {
    EXPECT_FALSE(parse_hex(refused, two)) << refused;
  }
  // Counts up to the first character that is no hex digit, in either case: six here, and the x
  // after the spaces is not reached. Text that starts with another character, or is empty, gives
  // 0.
  EXPECT_EQ(leading_hex_digits("09afAF  x"), 6u);
  EXPECT_EQ(leading_hex_digits("g0"), 0u);
  EXPECT_EQ(leading_hex_digits(""), 0u);
}

}  // namespace
}  // namespace quenvale
