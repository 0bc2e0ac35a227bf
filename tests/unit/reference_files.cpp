/*
 * Builds byte patterns of a given length and looks up their expected digests in a fixed table, so
 * that a test can compare the program's hashing against values it did not compute itself. The
 * content function and the table are tied together: the rows hold digests of exactly the bytes
 * that the generator produces, so a change to the pattern makes the rows wrong. A lookup matches
 * on content length and algorithm together and turns the static text into owned results. Nothing
 * here keeps state between calls, so the two functions may be called in either order.
 */
#include "reference_files.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace quenvale::testing {

namespace {

using A = HashAlgorithm;

// One row of the table. Size and algorithm together form the key, and hex is the value; each pair
// appears in one row, so a lookup has at most one answer. The initializers are positional, so
// reordering these fields means reordering every row.
struct ReferenceDigest {
  // Length in bytes of the content that was hashed, not of the digest. For example, the CHUNK + 1
  // rows are for 16,777,217 bytes.
  std::size_t size;
  HashAlgorithm algorithm;
  // Lowercase hexadecimal, two digits per digest byte: 32 characters for MD5, 128 for SHA-512. The
  // view points at a string literal, which lives as long as the program, so the row owns nothing.
  // Long digests are split into adjacent literals that the compiler joins, with no separator
  // between the halves.
  std::string_view hex;
};

// Computed once over the reference content with CPython 3.11's own modules
// (_md5, _sha1, _sha256, _sha512, _sha3, _blake2, which do not use OpenSSL),
// checked against hashlib's OpenSSL constructors, and for BLAKE3 with b3sum
// 1.2.0, the Rust implementation (its digests of 1025, 8193 and 102,400 bytes
// are those of the BLAKE3 reference vectors).
constexpr ReferenceDigest TABLE[] = {
    {0, A::Md5, "d41d8cd98f00b204e9800998ecf8427e"},
    {0, A::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {0, A::Sha224, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {0, A::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {0, A::Sha384,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da"
     "274edebfe76f65fbd51ad2f14898b95b"},
    {0, A::Sha512,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {0, A::Sha3_224, "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {0, A::Sha3_256, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {0, A::Sha3_384,
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2a"
     "c3713831264adb47fb6bd1e058d5f004"},
    {0, A::Sha3_512,
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
     "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
    {0, A::Blake2b,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
     "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    {0, A::Blake2s, "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
    {0, A::Blake3, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {CHUNK - 1, A::Md5, "86652701de42790cf26d0e46af5707f8"},
    {CHUNK - 1, A::Sha1, "6b0378ffd88e7afa2897edc5f2e7f224d5512932"},
    {CHUNK - 1, A::Sha224, "d925800437a98057ed2ff51937da6001e2f57c9c8810ef97ff2986fe"},
    {CHUNK - 1, A::Sha256, "e0cc70fe951629a089dcf5a8bc4958b3eeecd0911f2cba83b47fa6e1055a10aa"},
    {CHUNK - 1, A::Sha384,
     "8e21aa2c22e2a1f43eabd72b2120bf1959b0fc89c2ec833e8b5d4a7639e01b8d"
     "f4ea15ef78afb9894acf0778bf9a8a13"},
    {CHUNK - 1, A::Sha512,
     "590e58bade2906c24becc2bd7e8610bdbdca23309d3f08819f52abb182cd5146"
     "b1ce87591ead43554fa3550ea95b3d3a71a319fc707b381bc2c48d1db384b36d"},
    {CHUNK - 1, A::Sha3_224, "08666a5d15142f97000183a77466700dc6588eb6555f0e7a87a5ec4d"},
    {CHUNK - 1, A::Sha3_256, "6eb4bf49d700b6497aa11e96592af0bb10d0429b25698bfc6e4f240affeaa125"},
    {CHUNK - 1, A::Sha3_384,
     "f9f4e509841f95094b65ad4dccbf1bca7422b5a5569d3146840c8b36a463bba7"
     "2923abe32be858ce0bf3af2f8e02c3a3"},
    {CHUNK - 1, A::Sha3_512,
     "331620eaa03ae69eb7342b7087bf71d285ab5f4dfbb726ee6990cb43829e7099"
     "fc077377f5fc165dad8cfc24f8d11658c0105c5159b5e4139bc2af2bc2014a72"},
    {CHUNK - 1, A::Blake2b,
     "43df1db2172c57f4a52de680b66e4be05365527dcd2d7838acb5e1d4feef2c70"
     "02cdd04ce622035f64d7db90c26dd91292fad20a6cebc040e9c0f93d38abfe06"},
    {CHUNK - 1, A::Blake2s, "cdbf7e444702763690492c866e4aa3bca5e2aafa9bd992d08cfefced43472a44"},
    {CHUNK - 1, A::Blake3, "397e524ebb0625e4322c06508780ab35db716b71641148327b61dc57396e035c"},
    {CHUNK, A::Md5, "3fa26ae9e0a7aa835755bee5ed80ff95"},
    {CHUNK, A::Sha1, "bd60405be79948989a6c1d6963ee20e6c940b936"},
    {CHUNK, A::Sha224, "81e763ef9866bdefa03f5c58819e12ba2bc7dd6913eb36e8ec666036"},
    {CHUNK, A::Sha256, "287507f403176f1f5b22b9a4d9cb49f7d7f88ac19e406b5ae87ce109564846bd"},
    {CHUNK, A::Sha384,
     "4bc9798cec40d12e4f7198b89e0a5d4b7e7474ec255f3280b126bd3bc141103c"
     "a9a906d12fa05c0c5eb50f2bef840908"},
    {CHUNK, A::Sha512,
     "ef9941360046598bd9a89eb56a4440e46255bfa79529f9d3a8813aa899d5c64d"
     "8cc75f0c023b8d82ec41cc60ae69d311a80fb9ad372bf3d149574a87bc195c08"},
    {CHUNK, A::Sha3_224, "3e121e54d1b7d67d8a6489426c33d7a5078089e9f7ff736786fc2cf3"},
    {CHUNK, A::Sha3_256, "acade24d564f1dae78e26ca4615bc8061dda3835de1bb7afde3ef0d32a931191"},
    {CHUNK, A::Sha3_384,
     "4934100bb50d9a97d1463c521a58ca562a59e07b6753076e45a824d8545df235"
     "8c346274ad7809ffeaac2e56a9cef7fb"},
    {CHUNK, A::Sha3_512,
     "314cd6d2e1cc05dfc4c8429541a2877becd82e9def2333f26a4eb7f72cffe758"
     "289f9185ddae4bb5017ad7019933404f241787ac650e505530f2973d3233a88d"},
    {CHUNK, A::Blake2b,
     "323ffab3e5047f023a27147f587ce931dd9189e6dc57a514a840ecfb6d3fee67"
     "c175179de718bf426e4208a3e292c55c27544ee44b6d8e4d0cca3f5947ed3055"},
    {CHUNK, A::Blake2s, "54710fa9de5fbb96a6f2c6f17bd7bd638ddd90c953ee99da5400b92f10cde9c0"},
    {CHUNK, A::Blake3, "869b1292c8bed5bdb2e0075e0c50ccf8b24b33a0f81071c86206bd8fdb269579"},
    {CHUNK + 1, A::Md5, "2839e74a4a51a4429bd170d02c778ff9"},
    {CHUNK + 1, A::Sha1, "f081d309211e294d39260aee3aec9a39dca312d1"},
    {CHUNK + 1, A::Sha224, "13e876a31127482e58712d9c8262f0b32f63cffc6b34c30b8bf03d73"},
    {CHUNK + 1, A::Sha256, "4f0d26681f3c27a767c8e643f3ab9208de29d96ca7119774c559d27cfa4697f8"},
    {CHUNK + 1, A::Sha384,
     "fcf75bc0597fe34bb14d4c90f8509afd11e2b80b57be9d9ad46e98ba8939814f"
     "2a7881f6105329b77eac358b6639e9ac"},
    {CHUNK + 1, A::Sha512,
     "7d8080bf0cb6b2053f151c932cdf90f9519e39458c4267ba6780435d5ff1a439"
     "f415b44d056e5ed1811d6c3b4b371ceb4fc5b22353a61b040a404982481781b0"},
    {CHUNK + 1, A::Sha3_224, "38710386d521a12a7d58a934dd06abd0809e762d4097c6da30f37670"},
    {CHUNK + 1, A::Sha3_256, "6068d12d83add9363e6207ff23d4a63bb064af682714ede8cf7f380231c624ef"},
    {CHUNK + 1, A::Sha3_384,
     "2d14af8df311320f836369293364b9240ad5f0310f75f021c474c83125a37941"
     "c7e538278702dd7a297c1357d20bc553"},
    {CHUNK + 1, A::Sha3_512,
     "1d935425b0ae11409c7f6a254c62744afcd47f3ce7d72e977a2add59d0f35753"
     "45694cc7c35ec5c51ef8886ed0ee0807e38355c603557e922c9b1112a98d619e"},
    {CHUNK + 1, A::Blake2b,
     "24ef0e5a30c68c2f58ad3944f292512d8440c3232c35cf971f441da9f2b77d35"
     "7ac3d956ddee5c7bc8c52a373f4e491750e889aa92561f19c84427fd21fe69a0"},
    {CHUNK + 1, A::Blake2s, "60aec5a66768f0ce83c98ec1f8c91306e2b869c29bd3dc212af3453f1924d0c8"},
    {CHUNK + 1, A::Blake3, "3a734b24df8a7d6c13f0a980f06b74c9ffe3ea327dd5a23a3a108533c18684ff"},
    {3 * CHUNK + 5, A::Md5, "06a9c4c3795e37c8ffc8ac3f9d9f2893"},
    {3 * CHUNK + 5, A::Sha1, "d04724b2cfa69b93c3c2825af06ab2958b5af1ca"},
    {3 * CHUNK + 5, A::Sha224, "7165c0ea7fe1d961f3a6c7580ea26d374a0cfb46688d6c4ebaf136d9"},
    {3 * CHUNK + 5, A::Sha256, "6b5fe01a2c9d839578650f33168bd675e370035f29e0ca9fe1a4a3904ddfcb4e"},
    {3 * CHUNK + 5, A::Sha384,
     "2b002e536f4b04cf27681c154ebba2c722660f62e0e56e942d7687dcd334ec99"
     "636b866f23626cd3c02b79a6bb46aa00"},
    {3 * CHUNK + 5, A::Sha512,
     "cdf79300365b238d5d46f11a881d06588e871dd54ebfe4e4a26e22fc3f4b3f57"
     "493412373e7e7ef475a0d0df5e9680267f49a0ace2aa44a7c435d6e69a908ca9"},
    {3 * CHUNK + 5, A::Sha3_224, "09ffce1648e95b41d3f71b7ebea0ca778f0863d57963daa1afba8f5e"},
    {3 * CHUNK + 5, A::Sha3_256,
     "bbb3cefd1979b0032a60559573a418de0ab83f77eebc700d0b2b58e5e644d38d"},
    {3 * CHUNK + 5, A::Sha3_384,
     "61bda9537c9e24ae003ee99f72116818e3e114305357dd88f8a95dacc9fb3664"
     "c9c073b9b9e3cd06f190b7b2a26c08fd"},
    {3 * CHUNK + 5, A::Sha3_512,
     "2bf26417399ad8508a130dd2750d7084d519acf4f1a7b486827875fa3c9d9389"
     "8360ca13f53146a3f93d06453b5cb3de09c9fc6b35da53a9b3fb4f1a35453763"},
    {3 * CHUNK + 5, A::Blake2b,
     "51f3fa1058c26ee0105e9fe773deb5c9ec5869b66ccab11ba473fe642f3dfef3"
     "2572bcde45e72d8d534f1ccac5ddd677e728bcb893ada9819e6cd5bbfc27a93e"},
    {3 * CHUNK + 5, A::Blake2s, "be5cec4b957bf72a17045407eba3541ae6e2add54d84fd75c5ffd6d4c26d0ecd"},
    {3 * CHUNK + 5, A::Blake3, "6eb78ecfed491caa4fb08d85592f077a23258344cc8f60ed6979493b7bf1523a"},
    {1, A::Md5, "93b885adfe0da089cdf634904fd59f71"},
    {1, A::Sha256, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
    {1, A::Blake3, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1000, A::Md5, "a24f1e3ef66950e1327f210e3997ba2c"},
    {1000, A::Sha256, "4e4c294b331f7a2099a379bec34b9f9fc03dc46ab465d998f4d683da53487e6d"},
    {1000, A::Blake3, "b43670a52d1af24abdac5d2c3ed19ff4e62b60a618e823ad555888b1b0b91cff"},
    {1025, A::Md5, "3f3789452b88cb32b8cbfbafe715e29a"},
    {1025, A::Sha256, "bc0b6b10b89b9487a12fda2a8cc13194e7091c217aabf8b92846274026f4bcd0"},
    {1025, A::Blake3, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {8193, A::Md5, "d70940b0f2d0a8ac92655d222ce0ecd5"},
    {8193, A::Sha256, "7e3691790cd64b19d4edb1a80e988214515abeb53aa0f34ffbfe4b4bf405d120"},
    {8193, A::Blake3, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {102400, A::Md5, "1a0f81547e5ba2e9c4a4b94a74731993"},
    {102400, A::Sha256, "74588b7f0bcc354ac14d9cf199fa3a20c05f0c7293b9075b2f2e146e718de800"},
    {102400, A::Blake3, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

}  // namespace

// The whole content is held in memory, about 48 MiB for 3 * CHUNK + 5. It contains zero bytes, the
// first at index 0, so a caller must go by size() and not treat it as a C string. A size of 0
// gives an empty string.
std::string reference_content(std::size_t size) {
  // Allocates the full length at once, so the loop below can assign by index without growing the
  // string.
  std::string content(size, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two blocks.
  // The four chunks of a 3 * CHUNK + 5 file begin with bytes 0, 125, 250 and 124, so a chunk that
  // is skipped, repeated or swapped changes the input. Values above 127 may turn negative where
  // char is signed, but the stored bits are the same: 200 becomes -56, still the byte 0xC8.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
  return content;
}

// Scans the table once for each requested algorithm. An empty span gives an empty vector and no
// failure, and an algorithm listed twice gives two equal entries.
std::vector<DigestResult> reference_digests(std::size_t size,
                                            std::span<const HashAlgorithm> algorithms) {
  std::vector<DigestResult> digests;
  for (const HashAlgorithm algorithm : algorithms) {
    // Reset for each algorithm; declared outside the loop, a match from the previous algorithm
    // would hide a missing row for this one.
    const ReferenceDigest* found = nullptr;
    // Bound by reference because the address is kept after the loop: a copy would leave found
    // pointing at a dead object.
    for (const ReferenceDigest& row : TABLE) {
      // Both parts of the key must match, since each size has several algorithms and each
      // algorithm several sizes. The scan runs on after a match, which is harmless while pairs are
      // unique; with a duplicate, the later row would win.
      if (row.size == size && row.algorithm == algorithm) found = &row;
    }
    if (found == nullptr) {
      // ADD_FAILURE records the failure and lets the function go on. The fatal FAIL and ASSERT
      // macros return without a value, so they do not compile in a function that returns a vector.
      ADD_FAILURE() << "no reference digest of " << size << " bytes for "
                    << display_name(algorithm);
      // The empty digest holds the place, so later results keep their positions. Asking 1000 bytes
      // for SHA-1 and then MD5 gives one failure, an empty first entry and the MD5 digest still
      // second.
      digests.push_back({algorithm, ""});
    } else {
      // The view is copied into a string of its own, so the result does not depend on the table.
      digests.push_back({algorithm, std::string(found->hex)});
    }
  }
  // Both branches push one entry, so the result is as long as the span and entry i belongs to
  // algorithm i, even after a failed lookup.
  return digests;
}

}  // namespace quenvale::testing
