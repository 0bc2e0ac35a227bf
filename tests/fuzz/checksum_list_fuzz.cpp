// Checksum lists of arbitrary bytes, in both layouts: never a crash, every
// line either an entry or a refused line, numbered in order; every entry's
// digest fits its algorithm; an entry written back in the escaped GNU form
// reads back as the same name and digest; no name that climbs out of the
// directory is given a path below it; and the entries of a CSV list, written
// again as a run's pair, agree and read back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "hashing/algorithm.hpp"
#include "results/checksum_files.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;
using namespace quenvale::verify;

namespace {

// The leading backslash marks the whole line as escaped, so a reader knows to undo the sequences
// in the name. Digest "ab" with the name "x", line feed, "y" becomes \ab, two spaces, x\ny on a
// single line; left raw, that line feed would cut the entry in two.
std::string escaped_gnu_line(std::string_view hex, std::string_view name) {
  std::string line = "\\";
  line += hex;
  line += "  ";
  for (const char c : name) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line.push_back(c);
    }
  }
  return line + "\n";
}

// The entries of a CSV list written again as Quenvale writes its pair: the
// CSV gives the text exactly, and reads back as the same names.
void check_csv_round_trip(const ChecksumList& list) {
  std::string csv;
  std::string text;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const std::string hex = to_lower_hex(list.digest(i));
    const std::string_view algorithm = display_name(*list.entries[i].algorithm);
    append_csv_row(csv, hex, algorithm, list.names[i]);
    append_text_line(text, hex, algorithm, list.names[i]);
  }
  expect(csv_gives_text(csv, text), "a pair written together does not agree");
  expect(list.entries.empty() || !csv_gives_text(csv, text.substr(1)), "a cut text agrees");
  const ChecksumList again = parse_checksum_list(csv, ListSyntax::Csv);
  expect(again.entries.size() == list.entries.size() && again.bad_lines.empty(),
         "a written CSV not read back whole");
  for (std::size_t i = 0; i < again.entries.size() && i < list.entries.size(); ++i) {
    expect(again.names[i] == list.names[i], "a CSV name read back differently");
  }
}

void check_list(std::string_view bytes, ListSyntax syntax) {
  const ChecksumList list = parse_checksum_list(bytes, syntax);
  const auto lines = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
  expect(list.entries.size() == list.names.size(), "an entry without its name");
  expect(list.entries.size() + list.bad_lines.size() <= lines, "more results than lines");
  std::uint64_t previous = 0;
  for (const BadLine& bad : list.bad_lines) {
    expect(bad.line > previous && bad.line <= lines, "refused lines out of order");
    expect(!bad.reason.empty(), "a refusal without a reason");
    previous = bad.line;
  }
  previous = 0;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const ListEntry& entry = list.entries[i];
    const std::string_view name = list.names[i];
    expect(entry.line > previous && entry.line <= lines, "entries out of order");
    previous = entry.line;
    expect(!name.empty() && name.size() <= MAX_NAME_BYTES, "a name of no size or too long");
    expect(name.find('\0') == std::string_view::npos, "a name with NUL");
    expect(!entry.algorithm || digest_length(*entry.algorithm) == entry.digest_length,
           "a digest that does not fit its algorithm");
    expect(!algorithms_of_length(entry.digest_length).empty(), "a digest of no algorithm's length");

    const std::string hex = to_lower_hex(list.digest(i));
    const ChecksumList again = parse_checksum_list(escaped_gnu_line(hex, name), ListSyntax::Lines);
    expect(again.entries.size() == 1 && again.bad_lines.empty(), "escaped form not read back");
    expect(again.names[0] == name, "escaped name read back differently");
    expect(to_lower_hex(again.digest(0)) == hex, "digest read back differently");

    for (const KeyKind kind : {KeyKind::QuenvaleRelative, KeyKind::QuenvaleName}) {
      const NameContext context{kind, {"/base"}};
      const EntryPlace place = place_of(entry, name, context);
      const auto below = path_below("base", entry, name, context);
      expect(place.outside == !below.has_value(), "a place and its path disagree");
      const bool climbs = name == ".." || name.starts_with("../") || name.ends_with("/..") ||
                          name.find("/../") != std::string_view::npos;
      expect(!climbs || place.outside, "a name climbing out is given a path");
    }
  }
  (void)group_records(list);
  if (syntax == ListSyntax::Csv) check_csv_round_trip(list);
  (void)csv_gives_text(bytes, bytes);
  (void)syntax_of(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_list(bytes, ListSyntax::Lines);
  check_list(bytes, ListSyntax::Csv);
  return 0;
}
