#pragma once
/// Checksum lists as text: the lines of Quenvale's own text and CSV files, of
/// GNU tools (sha256sum, md5sum, b2sum, b3sum) and of BSD-tagged output
/// (cksum --tag), read into entries. (Which algorithm a name, a list's file
/// name or a digest's length points to is the catalogue's: hashing/algorithm.)
///
/// Pure functions of their arguments, safe from any thread. Nothing here
/// touches the file system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/packed_strings.hpp"
#include "hashing/algorithm.hpp"

namespace quenvale::verify {

/// How a line named its file and its digest.
enum class ListFormat : std::uint8_t {
  Quenvale,  // "hash ALGORITHM display path", or the CSV row of the same three fields
  Gnu,       // "hash  name" or "hash *name", escaped when led by "\"
  Bsd,       // "TAG (name) = hash", escaped when led by "\"
};

/// How the bytes of a list are laid out.
enum class ListSyntax : std::uint8_t {
  Lines,  // one entry a line, in any of the formats
  Csv,    // Quenvale's CSV rows, whose quoted names may hold line feeds
};

/// A longer name is no name a file system holds: the line is refused.
inline constexpr std::size_t MAX_NAME_BYTES = 32 * 1024;

/// One line that names a file and its digest. A million of them are read at
/// once, so the name and the digest live in the list's packed stores.
struct ListEntry {
  std::uint64_t line = 0;           // 1-based; a CSV row's first line
  std::uint64_t digest_offset = 0;  // where the digest starts in `ChecksumList::digests`
  /// No value for a GNU line, which does not say.
  std::optional<HashAlgorithm> algorithm;
  ListFormat format = ListFormat::Gnu;
  /// The name came escaped: a backslash in it is a name character, not a separator.
  bool escaped = false;
  std::uint8_t digest_length = 0;  // bytes
};

/// A line that is none of the formats, and why, in Portuguese.
struct BadLine {
  std::uint64_t line = 0;
  std::string reason;
  friend bool operator==(const BadLine&, const BadLine&) = default;
};

/// A list read: its entries in list order, entry i's name at `names[i]`
/// (unescaped; the bytes as the list holds them), and the lines it could not
/// read, in order.
struct ChecksumList {
  std::vector<ListEntry> entries;
  TextList names;
  std::vector<std::byte> digests;  // every entry's, end to end
  std::vector<BadLine> bad_lines;

  std::span<const std::byte> digest(std::size_t entry) const {
    const ListEntry& e = entries[entry];
    return std::span(digests).subspan(e.digest_offset, e.digest_length);
  }
  /// Appends an entry of `name` and `digest`, its offset set here.
  void add(ListEntry entry, std::string_view name, std::span<const std::byte> digest);
};

/// Reads every line (or CSV row) of `bytes`. A UTF-8 byte-order mark at the
/// start, CR LF line ends, upper-case hex and blank lines are accepted; every
/// other line that is none of the formats is a `BadLine`, and the rest go on.
/// A quoted CSV name keeps every byte it holds, a final carriage return too.
ChecksumList parse_checksum_list(std::string_view bytes, ListSyntax syntax);

/// The layout of list bytes that came without a file name (standard input):
/// CSV when the first line that holds anything is a digest and a comma.
ListSyntax syntax_of(std::string_view bytes);

/// Whether the rows of `csv`, each written as a line of Quenvale's text file,
/// give exactly `text`: the CSV holds the records of the text file beside it,
/// no more and no fewer. A row with CR LF for its line end stands for a line
/// with CR LF, so that a pair whose line ends were both converted still
/// agrees. False as soon as a row is not three well-formed fields.
bool csv_gives_text(std::string_view csv, std::string_view text);

/// Why a digest of `hex_digits` digits cannot be of `algorithm`, naming both
/// lengths, and the shorter variant it is of the algorithms whose tools take
/// a length (b2sum -l 256), which this program does not compute.
std::string length_mismatch(HashAlgorithm algorithm, std::size_t hex_digits);

}  // namespace quenvale::verify
