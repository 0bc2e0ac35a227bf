// Checksum lists as other tools and Quenvale write them: every format, the
// forgiving parts (CR LF, byte-order mark, upper-case hex, blank lines), the
// lines refused with their numbers.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hashing/algorithm.hpp"
#include "results/checksum_files.hpp"
#include "test_support.hpp"
#include "verify/checksum_list.hpp"

namespace quenvale::verify {
namespace {

// Digests of "a" (coreutils and b3sum agree).
using namespace quenvale::testing::digests;

// An entry with its name and digest copied in as strings, so a whole parsed list can be checked
// with one comparison that also covers line number, layout and escape flag.
struct Read {
  std::uint64_t line;
  ListFormat format;
  std::optional<HashAlgorithm> algorithm;
  std::string name;
  std::string hex;
  bool escaped;
  friend bool operator==(const Read&, const Read&) = default;
};

// Entries, names and digests share one index in the list: names[i] and digest(i) belong to
// entries[i]. The digest is rendered in lower case, so a list written in upper-case hex still
// compares equal to the lower-case constants.
std::vector<Read> entries_of(const ChecksumList& list) {
  std::vector<Read> out;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ListEntry& e = list.entries[i];
    out.push_back({e.line, e.format, e.algorithm, std::string(list.names[i]),
                   to_lower_hex(list.digest(i)), e.escaped});
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One line of each layout, numbered from 1 in the order written. A GNU line names no algorithm, so
// its entry holds nullopt whatever the digest's length; the other two layouts name one, and
// "SHA2-256" gives the same value as "SHA256".
TEST(ChecksumList, ReadsEveryLineFormat) {
  const std::string sha = std::string(SHA256_A);
  const std::string text = sha +
                           " SHA-256 /sub/pasta nova/a.txt\n" +     // Quenvale, a name with spaces
                           sha + "  plain.txt\n" +                  // GNU, text mode
                           std::string(MD5_A) + " *binary.txt\n" +  // GNU, binary mode
                           "\\" + sha + "  dir\\\\with\\nline\n" +  // GNU, escaped
                           "SHA256 (a (1).txt) = " + sha + "\n" +   // BSD, parentheses in the name
                           "MD5 (m.txt) = " + std::string(MD5_A) + "\n" +  // BSD, another algorithm
                           "\\BLAKE3 (x\\ny) = " + sha + "\n" +            // BSD, escaped
                           "SHA2-256 (c.txt) = " + sha + "\n" +            // cksum's other spelling
                           "SHA256 (x) = y) = " + sha + "\n";              // ") = " in the name
  const ChecksumList list = parse_checksum_list(text, ListSyntax::Lines);
  EXPECT_TRUE(list.bad_lines.empty());
  const std::vector<Read> want = {
      {1, ListFormat::Quenvale, HashAlgorithm::Sha256, "/sub/pasta nova/a.txt", sha, false},
      {2, ListFormat::Gnu, std::nullopt, "plain.txt", sha, false},
      {3, ListFormat::Gnu, std::nullopt, "binary.txt", std::string(MD5_A), false},
      {4, ListFormat::Gnu, std::nullopt, "dir\\with\nline", sha, true},
      {5, ListFormat::Bsd, HashAlgorithm::Sha256, "a (1).txt", sha, false},
      {6, ListFormat::Bsd, HashAlgorithm::Md5, "m.txt", std::string(MD5_A), false},
      {7, ListFormat::Bsd, HashAlgorithm::Blake3, "x\ny", sha, true},
      {8, ListFormat::Bsd, HashAlgorithm::Sha256, "c.txt", sha, false},
      {9, ListFormat::Bsd, HashAlgorithm::Sha256, "x) = y", sha, false},
  };
  EXPECT_EQ(entries_of(list), want);
}

TEST(ChecksumList, AcceptsMarkCrLfUpperCaseHexAndBlankLines) {
  const std::string text = "\xEF\xBB\xBF" + upper(SHA256_A) + " SHA-256 a.txt\r\n\r\n   \r\n" +
                           std::string(SHA256_A) + "  b.txt\r\n";
  const ChecksumList list = parse_checksum_list(text, ListSyntax::Lines);
  EXPECT_TRUE(list.bad_lines.empty());
  const std::vector<Read> want = {
      {1, ListFormat::Quenvale, HashAlgorithm::Sha256, "a.txt", std::string(SHA256_A), false},
      {4, ListFormat::Gnu, std::nullopt, "b.txt", std::string(SHA256_A), false},
  };
  EXPECT_EQ(entries_of(list), want);
}

TEST(ChecksumList, RefusesBadLinesByNumberAndReadsTheRest) {
  const std::string sha = std::string(SHA256_A);
  // What is wrong, in order: no layout fits; 63 digits, an odd number; 68 digits, the length of no
  // digest here; 32 digits under SHA-256; an algorithm that is not supported; \e, which is no
  // escape; a NUL inside the name; an empty name. The NUL is added as a std::string because a
  // literal holding it would be cut short there when appended.
  const std::string text = "not a checksum line\n" +                        // 1
                           sha.substr(1) + "  odd.txt\n" +                  // 2
                           sha + sha.substr(0, 4) + "  unknown-length\n" +  // 3
                           std::string(MD5_A) + " SHA-256 short.txt\n" +    // 4
                           "BLAKE2b-256 (b.txt) = " + sha + "\n" +          // 5
                           "\\" + sha + "  bad\\escape\n" +                 // 6
                           sha + "  nul" + std::string(1, '\0') + "\n" +    // 7
                           sha + "  \n" +                                   // 8
                           sha + "  kept.txt\n";                            // 9
  const ChecksumList list = parse_checksum_list(text, ListSyntax::Lines);
  std::vector<std::uint64_t> lines;
  // Each refusal must carry some reason, while the exact wording is checked for one line only.
  for (const BadLine& bad : list.bad_lines) {
    lines.push_back(bad.line);
    EXPECT_FALSE(bad.reason.empty());
  }
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(list.bad_lines[4].reason, "algoritmo não suportado: BLAKE2b-256");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.names[0], "kept.txt");
  EXPECT_EQ(list.entries[0].line, 9u);
}

// The first name is one byte over MAX_NAME_BYTES and is refused. The second line is the first 80
// bytes of the same line, 64 digits, two spaces and 14 letters, so only the length of the name
// differs. It also ends without a line feed and is still read.
TEST(ChecksumList, RefusesNamesNoFileSystemHolds) {
  const std::string line = std::string(SHA256_A) + "  " + std::string(MAX_NAME_BYTES + 1, 'x');
  const ChecksumList list =
      parse_checksum_list(line + "\n" + line.substr(0, 80), ListSyntax::Lines);
  ASSERT_EQ(list.bad_lines.size(), 1u);
  EXPECT_EQ(list.bad_lines[0].line, 1u);
  EXPECT_EQ(list.entries.size(), 1u);
}

TEST(ChecksumList, ReadsQuenvaleCsvRowsWithQuotedNames) {
  const std::string sha = std::string(SHA256_A);
  const std::string csv = sha + ",SHA-256,plain.txt\n" + sha +
                          ",BLAKE3,\"a, \"\"quoted\"\"\nname\"\n" +  // lines 2-3
                          sha + ",SHA-256,\"unclosed\n" +            // line 4, broken
                          sha + ",SHA-256,after.txt\r\n" +           // line 5
                          "\n" +                                     // line 6
                          sha + ",NOPE,x\n";                         // line 7
  const ChecksumList list = parse_checksum_list(csv, ListSyntax::Csv);
  const std::vector<Read> want = {
      {1, ListFormat::Quenvale, HashAlgorithm::Sha256, "plain.txt", sha, false},
      {2, ListFormat::Quenvale, HashAlgorithm::Blake3, "a, \"quoted\"\nname", sha, false},
      {5, ListFormat::Quenvale, HashAlgorithm::Sha256, "after.txt", sha, false},
  };
  EXPECT_EQ(entries_of(list), want);
  const std::vector<BadLine> bad = {{4, "linha CSV malformada"},
                                    {7, "algoritmo desconhecido: NOPE"}};
  EXPECT_EQ(list.bad_lines, bad);
}

// A CR before the line feed belongs to the line end, but one inside quotes belongs to the name.
// The case "that name and CR LF" has both, and only the quoted CR may stay.
TEST(ChecksumList, CsvRowsKeepWhatTheirQuotesHoldAndNoMore) {
  const std::string sha = std::string(SHA256_A);
  const struct {
    std::string what;
    std::string csv;
    std::string name;
  } cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + sha + ",SHA-256,a.txt\n", "a.txt"},
      {"a mark before a quoted field", "\xEF\xBB\xBF\"" + sha + "\",SHA-256,a.txt\n", "a.txt"},
      {"CR LF after a quoted name", sha + ",SHA-256,\"a,b\"\r\n", "a,b"},
      {"CR LF after a plain name", sha + ",SHA-256,a.txt\r\n", "a.txt"},
      {"a name that ends in CR", sha + ",SHA-256,\"cr\r\"\n", "cr\r"},
      {"that name and CR LF", sha + ",SHA-256,\"cr\r\"\r\n", "cr\r"},
      {"CR LF inside quotes", sha + ",SHA-256,\"a\r\nb\"\n", "a\r\nb"},
      {"no final line feed", sha + ",SHA-256,\"cr\r\"", "cr\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row is read twice in one text, so a reader that stops at the wrong byte after the first
    // copy spoils the second. The second copy drops the three bytes of the mark, which belongs
    // only at the start of a text, and a row without a line feed gets one between the copies but
    // none at the end.
    const std::string twice = c.csv + (c.csv.ends_with('\n') ? "" : "\n") +
                              c.csv.substr(c.csv.starts_with("\xEF") ? 3 : 0);
    const ChecksumList list = parse_checksum_list(twice, ListSyntax::Csv);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(list.bad_lines.empty()) << list.bad_lines.front().reason;
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.names[0], c.name);
    EXPECT_EQ(list.names[1], c.name);
    EXPECT_EQ(list.entries[1].line, 2u + std::count(c.name.begin(), c.name.end(), '\n'));
  }
}

TEST(ChecksumList, CsvGivesTheTextOfTheSameRecordsOnly) {
  struct Row {
    std::string_view hash, algorithm, name;
  };
  // Names that strain both layouts: a comma, quotes, a line feed and a final CR, besides one name
  // under two algorithms.
  const std::vector<Row> rows = {{SHA256_A, "SHA-256", "a.txt"},
                                 {BLAKE3_A, "BLAKE3", "a.txt"},
                                 {SHA256_B, "SHA-256", "/pasta, nova/\"b\".txt"},
                                 {SHA256_C, "SHA-256", "nova\nlinha"},
                                 {SHA256_C, "SHA-256", "cr\r"}};
  // Both sides come from the program's own row writers fed with the same records, so a change in
  // how either one quotes or escapes is caught here too.
  const auto csv_of = [](std::span<const Row> of) {
    std::string out;
    for (const Row& r : of) append_csv_row(out, r.hash, r.algorithm, r.name);
    return out;
  };
  const auto text_of = [](std::span<const Row> of) {
    std::string out;
    for (const Row& r : of) append_text_line(out, r.hash, r.algorithm, r.name);
    return out;
  };
  const std::string csv = csv_of(rows);
  const std::string text = text_of(rows);
  const auto crlf = [](std::string bytes) {
    // After the insertion the line feed sits at at + 1, so the step of 2 passes both bytes. A step
    // of 1 would find the same line feed again and never end.
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; at += 2) {
      bytes.insert(at, 1, '\r');
    }
    return bytes;
  };
  std::string one_digit = text;
  // Position 3 lies in the first digest. The replacement depends on the digit there, so it differs
  // from it in any case.
  one_digit[3] = one_digit[3] == '0' ? '1' : '0';
  const std::span<const Row> all(rows);
  // The answer is true only if both sides hold the same records to the end, so a side that runs
  // out early gives false in either direction. Malformed rows give false even where the text holds
  // the same words, as with the row of two fields and the unclosed quote.
  const struct {
    std::string what;
    std::string csv;
    std::string text;
    bool gives;
  } cases[] = {
      {"the same records", csv, text, true},
      {"both empty", "", "", true},
      {"both without the last line feed", csv.substr(0, csv.size() - 1),
       text.substr(0, text.size() - 1), true},
      {"the line ends of both converted", crlf(csv), crlf(text), true},
      {"a text of one line more", csv_of(all.first(4)), text, false},
      {"a CSV of one row more", csv, text_of(all.first(4)), false},
      {"the CSV cut short at a row", csv_of(all.first(1)), text, false},
      {"the text cut short inside a line", csv, text.substr(0, text.size() - 3), false},
      {"one digit changed", csv, one_digit, false},
      {"a row of two fields", std::string(SHA256_A) + ",a.txt\n",
       std::string(SHA256_A) + " a.txt\n", false},
      {"an unclosed quote", csv + "x,y,\"z\n", text + "x y z\n", false},
      {"a text beside an empty CSV", "", text, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_gives_text(c.csv, c.text), c.gives) << c.what;
  }
}

// The length is checked against the algorithm the line names, with the same wording for both
// layouts. Four bits a digit make 64 digits 256 bits and 32 digits 128 bits, and for the BLAKE
// algorithms the reason adds that size as a variant the program does not compute.
TEST(ChecksumList, DigestsOfAnotherLengthNameBothLengths) {
  const std::string sha = std::string(SHA256_A);
  const std::string text = std::string(MD5_A) + " SHA-256 a.txt\n" +          // Quenvale
                           "SHA256 (a.txt) = " + std::string(MD5_A) + "\n" +  // BSD
                           sha + " BLAKE2b a.txt\n" +              // b2sum -l 256's length
                           sha.substr(0, 32) + " BLAKE3 a.txt\n";  // b3sum -l 16's
  const ChecksumList list = parse_checksum_list(text, ListSyntax::Lines);
  EXPECT_TRUE(list.entries.empty());
  const std::vector<BadLine> want = {
      {1, "hash de 32 dígitos, mas SHA-256 tem 64"},
      {2, "hash de 32 dígitos, mas SHA-256 tem 64"},
      {3,
       "hash de 64 dígitos, mas BLAKE2b tem 128 (BLAKE2b de 256 bits, que este programa não "
       "calcula)"},
      {4,
       "hash de 32 dígitos, mas BLAKE3 tem 64 (BLAKE3 de 128 bits, que este programa não "
       "calcula)"},
  };
  EXPECT_EQ(list.bad_lines, want);
}

TEST(ChecksumList, BytesWithoutAFileNameTellTheirLayout) {
  const std::string sha = std::string(SHA256_A);
  // A comma alone does not make a CSV, as names may hold one: in the CSV cases it follows the
  // digest directly. A mark and blank lines before the first record are passed over, a quoted
  // digest counts as well, and empty input is taken as lines.
  const struct {
    std::string bytes;
    ListSyntax syntax;
  } cases[] = {
      {sha + ",SHA-256,a.txt\n", ListSyntax::Csv},
      {"\xEF\xBB\xBF\r\n\n\"" + sha + "\",SHA-256,a.txt\n", ListSyntax::Csv},
      {sha + " SHA-256 a,b.txt\n", ListSyntax::Lines},
      {sha + "  a,b.txt\n", ListSyntax::Lines},
      {"SHA256 (a,b) = " + sha + "\n", ListSyntax::Lines},
      {"", ListSyntax::Lines},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_of(c.bytes), c.syntax) << c.bytes;
}

}  // namespace
}  // namespace quenvale::verify
