/*
 * Looks algorithms up in the constant catalogue and converts digests to and from hex text. Names
 * go through one folding step before they are compared, except in the exact display-name lookup; a
 * checksum list's file name is cut into parts, and each part goes to the same name lookup. Hex
 * reading rests on a 256-entry table built at compile time. No function here changes shared state,
 * so calls may come in any order.
 */
#include "hashing/algorithm.hpp"

namespace quenvale {

namespace {

// The value of each byte as a hex digit, or -1: a list holds a digest a
// line, so this lookup runs for most of its bytes.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  // Zero is a valid digit value, so bytes that are not digits need the negative mark.
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<std::int8_t>(10 + i);
    values['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

// Where `char` is signed, a byte from 0x80 up would index before the table without the cast.
int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

// Upper-case ASCII without "-" and "_": how names of algorithms compare.
std::string folded(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return key;
}

}  // namespace

std::optional<HashAlgorithm> algorithm_with_menu_number(std::uint32_t number) {
  // Zero has to be refused before the subtraction, which would wrap; 13 gives value 12, the last
  // row.
  if (number < 1 || number > ALGORITHM_COUNT) return std::nullopt;
  return static_cast<HashAlgorithm>(number - 1);
}

std::size_t digests_size(std::span<const HashAlgorithm> algorithms) {
  std::size_t size = 0;
  for (const HashAlgorithm algorithm : algorithms) size += digest_length(algorithm);
  return size;
}

std::optional<HashAlgorithm> algorithm_with_display_name(std::string_view name) {
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) {
    if (row.display_name == name) return row.algorithm;
  }
  return std::nullopt;
}

std::optional<HashAlgorithm> algorithm_named(std::string_view name) {
  const std::string key = folded(name);
  // A name of nothing but "-" and "_" folds to nothing and names no algorithm.
  if (key.empty()) return std::nullopt;
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) {
    if (folded(row.display_name) == key) return row.algorithm;
    std::string_view others = row.list_names;
    while (!others.empty()) {
      const std::size_t blank = others.find(' ');
      if (folded(others.substr(0, blank)) == key) return row.algorithm;
      // The last name has no blank after it, so the whole remainder goes and the loop ends.
      others.remove_prefix(blank == std::string_view::npos ? others.size() : blank + 1);
    }
  }
  return std::nullopt;
}

std::optional<HashAlgorithm> algorithm_of_list_name(std::string_view file_name) {
  // Each part between dots, the last first: "x.iso.sha256", "SHA256SUMS.txt".
  while (!file_name.empty()) {
    const std::size_t dot = file_name.rfind('.');
    std::string part =
        folded(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    for (const std::string_view suffix : {"SUMS", "SUM"}) {
      // A part that is only the suffix keeps it; "SHA256SUMS" becomes "SHA256".
      if (part.size() > suffix.size() && part.ends_with(suffix)) {
        part.resize(part.size() - suffix.size());
        break;
      }
    }
    if (const auto algorithm = algorithm_named(part)) return algorithm;
    if (dot == std::string_view::npos) break;
    // Drops the part just tried: "SHA256SUMS.txt" fails on "TXT", then matches on "SHA256SUMS".
    file_name = file_name.substr(0, dot);
  }
  return std::nullopt;
}

std::vector<HashAlgorithm> algorithms_of_length(std::size_t bytes) {
  std::vector<HashAlgorithm> found;
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) {
    // Lengths are shared: 32 bytes finds SHA-256, SHA3-256, BLAKE2s and BLAKE3.
    if (row.digest_length == bytes) found.push_back(row.algorithm);
  }
  return found;
}

std::vector<HashAlgorithm> AlgorithmSet::algorithms() const {
  std::vector<HashAlgorithm> out;
  for (const HashAlgorithm algorithm : ALL_ALGORITHMS) {
    if (contains(algorithm)) out.push_back(algorithm);
  }
  return out;
}

std::string AlgorithmSet::names(std::string_view before_last) const {
  const std::vector<HashAlgorithm> listed = algorithms();
  std::string out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // With two names only `before_last` appears, and with one no separator at all.
    if (i > 0) out += i + 1 == listed.size() ? before_last : ", ";
    out += display_name(listed[i]);
  }
  return out;
}

void write_lower_hex(std::span<const std::byte> bytes, char* out) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  for (std::byte b : bytes) {
    const auto value = std::to_integer<unsigned>(b);
    *out++ = DIGITS[value >> 4];
    *out++ = DIGITS[value & 0x0f];
  }
}

bool parse_hex(std::string_view hex, std::span<std::byte> out) {
  if (hex.size() != 2 * out.size()) return false;
  int invalid = 0;  // one test at the end: no branch per digit
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_value(hex[2 * i]);
    const int low = hex_value(hex[2 * i + 1]);
    // Digits are 0 to 15, so only a -1 can set the sign bit, and once set it stays.
    invalid |= high | low;
    // "4f" gives 4 << 4 | 15 = 0x4f. After an invalid digit `out` still gets written, so its
    // content counts only when the result is true.
    out[i] = static_cast<std::byte>(static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low));
  }
  return invalid >= 0;
}

std::size_t leading_hex_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && hex_value(text[n]) >= 0) ++n;
  return n;
}

std::string to_lower_hex(std::span<const std::byte> bytes) {
  std::string hex(bytes.size() * 2, '\0');
  write_lower_hex(bytes, hex.data());
  return hex;
}

}  // namespace quenvale
