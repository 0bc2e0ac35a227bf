#include "verify/checksum_list.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "platform/memory.hpp"
#include "results/checksum_files.hpp"

namespace quenvale::verify {

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

// Whether some algorithm's digest has this many bytes: asked of every line.
constexpr std::array<bool, MAX_DIGEST_LENGTH + 1> LENGTH_KNOWN = [] {
  std::array<bool, MAX_DIGEST_LENGTH + 1> known{};
  for (const AlgorithmInfo& row : ALGORITHM_TABLE) known[row.digest_length] = true;
  return known;
}();

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A name as the line holds it, borrowed from the list's bytes, or as
// unescaping made it.
struct Name {
  std::string_view borrowed;
  std::optional<std::string> owned;
  std::string_view text() const { return owned ? std::string_view(*owned) : borrowed; }
};

// What one line gave: an entry and its name, or why not.
struct LineResult {
  std::optional<ListEntry> entry;
  Name name;
  std::array<std::byte, MAX_DIGEST_LENGTH> digest{};
  std::string reason;
};

LineResult refused(std::string reason) {
  LineResult result;
  result.reason = std::move(reason);
  return result;
}

// The name of an escaped line: "\\" is a backslash, "\n" a line feed, "\r" a
// carriage return; any other escape makes the line unreadable.
std::optional<std::string> unescaped(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out.push_back(name[i]);
      continue;
    }
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// An entry of `algorithm` (none: the line does not say) with digest `hex`.
LineResult entry_of(ListFormat format, std::optional<HashAlgorithm> algorithm, std::string_view hex,
                    Name name, bool escaped) {
  if (name.text().empty()) return refused("nome de arquivo vazio");
  if (name.text().size() > MAX_NAME_BYTES) return refused("nome de arquivo longo demais");
  if (hex.size() % 2 != 0) return refused("hash com número ímpar de dígitos");
  const std::size_t length = hex.size() / 2;
  if (algorithm && digest_length(*algorithm) != length) {
    return refused(length_mismatch(*algorithm, hex.size()));
  }
  if (!algorithm && (length > MAX_DIGEST_LENGTH || !LENGTH_KNOWN[length])) {
    return refused(fmt::format("nenhum algoritmo tem hash de {} dígitos", hex.size()));
  }
  LineResult result;
  ListEntry& entry = result.entry.emplace();
  entry.format = format;
  entry.algorithm = algorithm;
  entry.escaped = escaped;
  entry.digest_length = static_cast<std::uint8_t>(length);
  if (!parse_hex(hex, std::span(result.digest).first(length))) return refused("hash inválido");
  result.name = std::move(name);
  return result;
}

// "hash ALGORITHM name", the algorithm by its display name.
std::optional<LineResult> quenvale_line(std::string_view line) {
  const std::size_t hex = leading_hex_digits(line);
  if (hex == 0 || hex >= line.size() || line[hex] != ' ') return std::nullopt;
  const std::string_view rest = line.substr(hex + 1);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto algorithm = algorithm_with_display_name(rest.substr(0, space));
  if (!algorithm) return std::nullopt;
  return entry_of(ListFormat::Quenvale, algorithm, line.substr(0, hex),
                  Name{rest.substr(space + 1), std::nullopt}, false);
}

// "TAG (name) = hash", the name between the first " (" and the last ") = ".
std::optional<LineResult> bsd_line(std::string_view line) {
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(") = ");
  if (open == std::string_view::npos || open == 0 || close == std::string_view::npos ||
      close < open + 2) {
    return std::nullopt;
  }
  const std::string_view tag = line.substr(0, open);
  const std::string_view hex = line.substr(close + 4);
  if (tag.find(' ') != std::string_view::npos || hex.empty() ||
      leading_hex_digits(hex) != hex.size()) {
    return std::nullopt;
  }
  const auto algorithm = algorithm_named(tag);
  if (!algorithm) return refused(fmt::format("algoritmo não suportado: {}", tag));
  const std::string_view raw = line.substr(open + 2, close - open - 2);
  Name name{raw, escaped ? unescaped(raw) : std::nullopt};
  if (escaped && !name.owned) return refused("escape inválido no nome");
  return entry_of(ListFormat::Bsd, algorithm, hex, std::move(name), escaped);
}

// "hash  name" or "hash *name".
std::optional<LineResult> gnu_line(std::string_view line) {
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  const std::size_t hex = leading_hex_digits(line);
  if (hex == 0 || hex + 2 > line.size() || line[hex] != ' ' ||
      (line[hex + 1] != ' ' && line[hex + 1] != '*')) {
    return std::nullopt;
  }
  const std::string_view raw = line.substr(hex + 2);
  Name name{raw, escaped ? unescaped(raw) : std::nullopt};
  if (escaped && !name.owned) return refused("escape inválido no nome");
  return entry_of(ListFormat::Gnu, std::nullopt, line.substr(0, hex), std::move(name), escaped);
}

LineResult read_line(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return refused("a linha contém um byte NUL");
  if (line.size() > 2 * MAX_NAME_BYTES + 2 * MAX_DIGEST_LENGTH + 64) {  // escapes double a name
    return refused("linha longa demais");
  }
  // Two blanks, or a blank and "*", after the digest only a plain GNU line
  // has: such a line is read as one at once, spared the other forms' scans.
  const std::size_t hex = leading_hex_digits(line);
  const bool gnu_shape = hex > 0 && hex + 1 < line.size() && line[hex] == ' ' &&
                         (line[hex + 1] == ' ' || line[hex + 1] == '*');
  if (gnu_shape) {
    if (auto gnu = gnu_line(line)) return std::move(*gnu);
  }
  if (auto quenvale = quenvale_line(line)) return std::move(*quenvale);
  if (auto bsd = bsd_line(line)) return std::move(*bsd);
  if (auto gnu = gnu_line(line)) return std::move(*gnu);
  return refused("linha não reconhecida");
}

void take(ChecksumList& list, std::uint64_t line, LineResult result) {
  if (!result.entry) {
    list.bad_lines.push_back({line, std::move(result.reason)});
    return;
  }
  result.entry->line = line;
  list.add(*result.entry, result.name.text(),
           std::span(result.digest).first(result.entry->digest_length));
}

void parse_lines(std::string_view bytes, ChecksumList& list) {
  std::uint64_t number = 0;
  while (!bytes.empty()) {
    ++number;
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    take(list, number, read_line(line));
  }
}

// One CSV field at the start of `bytes` into `text`, consumed with the comma
// or line end that ends it, which is returned (',', '\n', or '\0' at the end
// of the bytes); `lines` counts the line feeds inside quotes, `quoted` says
// whether the field was quoted. No value when a quote is not closed or stands
// where the dialect puts none.
std::optional<char> csv_field(std::string_view& bytes, std::uint64_t& lines, std::string& text,
                              bool& quoted) {
  text.clear();
  quoted = bytes.starts_with('"');
  if (quoted) {
    std::size_t at = 1;
    for (;;) {
      const std::size_t quote = bytes.find('"', at);
      if (quote == std::string_view::npos) return std::nullopt;
      const std::string_view piece = bytes.substr(at, quote - at);
      lines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
      text.append(piece);
      if (quote + 1 < bytes.size() && bytes[quote + 1] == '"') {
        text.push_back('"');
        at = quote + 2;
        continue;
      }
      at = quote + 1;
      break;
    }
    bytes.remove_prefix(at);
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(1);  // a CR LF line end
  } else {
    // A plain loop: find_first_of looks each byte up in the set with a call.
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != ',' && bytes[end] != '\n') ++end;
    text.assign(bytes.substr(0, end));
    if (text.find('"') != std::string::npos) return std::nullopt;
    bytes.remove_prefix(end);
  }
  if (bytes.empty()) return '\0';
  const char ending = bytes.front();
  if (ending != ',' && ending != '\n') return std::nullopt;  // text after a closing quote
  bytes.remove_prefix(1);
  return ending;
}

std::string_view without_cr(std::string_view text) {
  return text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
}

// A CSV row as a line of the text file: the same three fields. The name is
// borrowed from `fields`. A CR that ends an unquoted last field is the CR of
// a CR LF line end; a quoted name holds its own.
LineResult csv_row(std::span<const std::string> fields, bool last_quoted) {
  if (fields.size() != 3) return refused("a linha não tem três campos");
  const std::string_view hash = fields[0];
  const std::string_view name = last_quoted ? std::string_view(fields[2]) : without_cr(fields[2]);
  if (name.find('\0') != std::string_view::npos) return refused("a linha contém um byte NUL");
  if (hash.empty() || leading_hex_digits(hash) != hash.size()) return refused("hash inválido");
  const auto algorithm = algorithm_with_display_name(fields[1]);
  if (!algorithm) return refused(fmt::format("algoritmo desconhecido: {}", fields[1]));
  return entry_of(ListFormat::Quenvale, algorithm, hash, Name{name, std::nullopt}, false);
}

void parse_csv(std::string_view bytes, ChecksumList& list) {
  // Kept from row to row, so that their strings keep their room.
  std::array<std::string, 4> fields;
  std::uint64_t next_line = 1;
  while (!bytes.empty()) {
    const std::uint64_t number = next_line;
    const std::string_view row_start = bytes;
    std::uint64_t inner_lines = 0;
    std::size_t count = 0;
    bool broken = false;
    bool quoted = false;  // the last field read
    for (;;) {
      if (count == fields.size()) {
        broken = true;
        break;
      }
      const auto ending = csv_field(bytes, inner_lines, fields[count], quoted);
      if (!ending) {
        broken = true;
        break;
      }
      ++count;
      if (*ending != ',') break;
    }
    if (broken) {
      // The rest of this line is lost; the next line is read afresh.
      const std::size_t end = row_start.find('\n');
      bytes = end == std::string_view::npos ? std::string_view() : row_start.substr(end + 1);
      next_line = number + 1;
      list.bad_lines.push_back({number, "linha CSV malformada"});
      continue;
    }
    next_line = number + 1 + inner_lines;
    if (count == 1 && !quoted && is_blank(without_cr(fields[0]))) continue;  // a blank line
    take(list, number, csv_row(std::span(fields).first(count), quoted));
  }
}

}  // namespace

void ChecksumList::add(ListEntry entry, std::string_view name, std::span<const std::byte> digest) {
  entry.digest_offset = digests.size();
  entry.digest_length = static_cast<std::uint8_t>(digest.size());
  digests.insert(digests.end(), digest.begin(), digest.end());
  entries.push_back(entry);
  names.push_back(name);
}

ListSyntax syntax_of(std::string_view bytes) {
  if (bytes.starts_with(UTF8_MARK)) bytes.remove_prefix(UTF8_MARK.size());
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = without_cr(bytes.substr(0, end));
    if (!is_blank(line)) {
      const std::size_t hex = leading_hex_digits(line.starts_with('"') ? line.substr(1) : line);
      const std::size_t after = hex + (line.starts_with('"') ? 2 : 0);
      return hex > 0 && after < line.size() && line[after] == ',' ? ListSyntax::Csv
                                                                  : ListSyntax::Lines;
    }
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return ListSyntax::Lines;
}

bool csv_gives_text(std::string_view csv, std::string_view text) {
  if (csv.starts_with(UTF8_MARK)) csv.remove_prefix(UTF8_MARK.size());
  if (text.starts_with(UTF8_MARK)) text.remove_prefix(UTF8_MARK.size());
  std::array<std::string, 3> fields;
  std::string line;
  std::uint64_t lines = 0;
  while (!csv.empty()) {
    const char* row_start = csv.data();
    bool quoted = false;
    std::optional<char> ending;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      ending = csv_field(csv, lines, fields[i], quoted);
      if (!ending || (*ending == ',') != (i + 1 < fields.size())) return false;
    }
    line.clear();
    append_text_line(line, fields[0], fields[1], fields[2]);
    if (*ending == '\0') {
      line.pop_back();  // the last row without its line feed: the text's last line too
    } else if (quoted && csv.data() - row_start >= 2 && csv.data()[-2] == '\r') {
      line.insert(line.size() - 1, 1, '\r');  // CR LF after the closing quote
    }
    if (!text.starts_with(line)) return false;
    text.remove_prefix(line.size());
  }
  return text.empty();
}

std::string length_mismatch(HashAlgorithm algorithm, std::size_t hex_digits) {
  const std::size_t full = 2 * digest_length(algorithm);
  std::string reason =
      fmt::format("hash de {} dígitos, mas {} tem {}", hex_digits, display_name(algorithm), full);
  // The tools of these take a shorter length: b2sum -l 256, b3sum -l 16.
  constexpr HashAlgorithm OF_ANY_LENGTH[] = {HashAlgorithm::Blake2b, HashAlgorithm::Blake2s,
                                             HashAlgorithm::Blake3};
  if (hex_digits > 0 && hex_digits < full &&
      std::find(std::begin(OF_ANY_LENGTH), std::end(OF_ANY_LENGTH), algorithm) !=
          std::end(OF_ANY_LENGTH)) {
    reason += fmt::format(" ({} de {} bits, que este programa não calcula)",
                          display_name(algorithm), 4 * hex_digits);
  }
  return reason;
}

ChecksumList parse_checksum_list(std::string_view bytes, ListSyntax syntax) {
  if (bytes.starts_with(UTF8_MARK)) bytes.remove_prefix(UTF8_MARK.size());
  ChecksumList list;
  // Room for a line's entry each, counted first: a list of a million lines
  // would otherwise be copied into ever larger buffers as it is read.
  const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  list.entries.reserve(lines);
  list.digests.reserve(lines * 32);
  list.names.reserve(lines, bytes.size());
  platform::expect_filled(list.entries);
  platform::expect_filled(list.digests);
  list.names.for_each_buffer(
      [](void* data, std::size_t size) { platform::expect_filled(data, size); });
  if (syntax == ListSyntax::Csv) {
    parse_csv(bytes, list);
  } else {
    parse_lines(bytes, list);
  }
  return list;
}

}  // namespace quenvale::verify
