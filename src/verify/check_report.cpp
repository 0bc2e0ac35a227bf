/*
 * Turns the results of a check into the text a user reads, and counts the outcomes on the way.
 * `make_report` gathers the lines to show, sorts those tied to the list, appends what was found
 * only in the tree, and closes with a summary of the same counts. Names, paths and reasons pass
 * through `shown_name`, so a line feed inside one cannot split a report line. The header and the
 * report file's text are composed separately around that result, and nothing here opens or writes
 * a file.
 */
#include "verify/check_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/version.hpp"

namespace quenvale::verify {

namespace {

// A report line and where it stands: by the line of the list it speaks of,
// the name's warning before its records, what no line names at the end.
struct Placed {
  // 0 for a line about the whole list, which sorts it ahead of higher line numbers.
  std::uint64_t line;
  // Within one list line, 0 is a heading or warning and 1 a record or bad line. The lines marked 2
  // are added after the sort, so their place comes from the order of appending.
  int order;
  std::string text;
  std::size_t sequence = 0;  // ties keep the order they were made in
};

// `name` arrives already escaped, while the detail is raw and is escaped here. The outcome decides
// what the detail means: another path for MOVIDO, the reason for ILEGÍVEL.
std::string record_line(const TreeCheck& check, const RecordResult& result,
                        const std::string& name) {
  // NO_DETAIL is tested first because it must not be used as an index into `details`.
  const std::string_view detail =
      result.detail == NO_DETAIL ? std::string_view() : check.details[result.detail];
  switch (result.outcome) {
    case Outcome::Ok: return fmt::format("OK {}", name);
    case Outcome::Different:
      if (!detail.empty()) {
        return fmt::format("DIFERENTE {} ({}) em {}", name, result.differing.names(),
                           shown_name(detail));
      }
      return fmt::format("DIFERENTE {} ({})", name, result.differing.names());
    case Outcome::Missing: return fmt::format("AUSENTE {}", name);
    case Outcome::Unreadable: return fmt::format("ILEGÍVEL {}: {}", name, shown_name(detail));
    case Outcome::Outside: return fmt::format("FORA {}", name);
    case Outcome::Moved: return fmt::format("MOVIDO {} → {}", name, shown_name(detail));
  }
  return name;
}

// An outcome added to the enum needs a case here and in `record_line`; without one it would be
// missing from the summary.
void count(ReportCounts& counts, Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: ++counts.ok; break;
    case Outcome::Different: ++counts.different; break;
    case Outcome::Missing: ++counts.missing; break;
    case Outcome::Unreadable: ++counts.unreadable; break;
    case Outcome::Outside: ++counts.outside; break;
    case Outcome::Moved: ++counts.moved; break;
  }
}

// The characters past ASCII that reports escape: C1 controls, the line and
// paragraph separators, and the marks that turn the direction of what follows.
bool escaped_beyond_ascii(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The code point of the valid UTF-8 sequence that starts at `text[at]`, and
// its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // The lead byte gives the length and each further byte adds six bits: E2 86 92 gives 0x2000 |
  // 0x180 | 0x12 = 0x2192, length 3. The following bytes are not checked, so the text must be
  // valid UTF-8.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {char32_t(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (lead < 0xF0) {
    return {char32_t(lead & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
  }
  return {char32_t(lead & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
              char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F),
          4};
}

}  // namespace

std::string shown_name(std::string_view name) {
  // Converted first, because `code_point_at` would read past the end of a sequence that is cut
  // short.
  const std::string text = lossy_utf8(name);
  std::string out;
  // A minimum: every escape is longer than the character it replaces, so the result may still
  // outgrow this.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point_at(text, at);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (escaped_beyond_ascii(c)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string check_header(const platform::Path& list_path, const platform::Path& directory,
                         std::size_t records, const ReportOptions& options) {
  // An empty path means that the list came from standard input.
  const std::string list = list_path.empty() ? std::string(STANDARD_INPUT_NAME)
                                             : shown_name(platform::path_text(list_path));
  std::string header = fmt::format("Lista: {}\nDiretório: {}\nArquivos na lista: {}\n", list,
                                   shown_name(platform::path_text(directory)), records);
  // The header names what was switched off, so that the absence of AUSENTE or NOVO lines is not
  // read as a finding.
  if (options.ignore_missing) header += "Arquivos ausentes: ignorados (--ignorar-ausentes)\n";
  if (!options.find_new_files) header += "Arquivos novos: não procurados (--sem-novos)\n";
  return header;
}

// REQUIRES: `check.records` holds the result of `records[r]` at the same index `r`. The indices
// inside the records and the shared names must refer to this same list.
Report make_report(const ChecksumList& list, std::span<const ListRecord> records,
                   const TreeCheck& check, const ReportOptions& options) {
  Report report;
  std::vector<Placed> lines;
  // Room for one line per item, the most there can be; without -v the OK records leave part of it
  // unused.
  lines.reserve(check.algorithms_found.size() + records.size() + check.shared_names.size() +
                list.bad_lines.size() + check.unlisted.size() + check.new_files.size());
  for (const AlgorithmFound& found : check.algorithms_found) {
    lines.push_back({0, 0,
                     found.algorithm ? fmt::format("Algoritmo da lista: {} (pelo conteúdo)",
                                                   display_name(*found.algorithm))
                                     : fmt::format("Algoritmo da lista: nenhum de {} confere",
                                                   AlgorithmSet(found.candidates).names(" ou "))});
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    const RecordResult& result = check.records[r];
    // Leaves before `count`, so an ignored absence enters `ignored_missing` alone and not the
    // AUSENTE number.
    if (result.outcome == Outcome::Missing && options.ignore_missing) {
      ++report.counts.ignored_missing;
      continue;
    }
    count(report.counts, result.outcome);
    // Skipped only after it was counted, so the summary's OK number is complete without -v.
    if (result.outcome == Outcome::Ok && !options.verbose) continue;
    const ListRecord& record = records[r];
    lines.push_back({list.entries[record.first_entry].line, 1,
                     record_line(check, result, shown_name(list.names[record.first_entry]))});
  }
  for (const SharedName& shared : check.shared_names) {
    const std::size_t first = records[shared.record].first_entry;
    lines.push_back({list.entries[first].line, 0,
                     fmt::format("AVISO {}: {} arquivos da árvore têm este nome, e a lista não os "
                                 "distingue; foram comparados pelo conteúdo",
                                 shown_name(list.names[first]), shared.files)});
  }
  for (const BadLine& bad : list.bad_lines) {
    ++report.counts.bad_lines;
    lines.push_back({bad.line, 1, fmt::format("LINHA {}: {}", bad.line, shown_name(bad.reason))});
  }
  // `std::sort` may reorder equal elements, so the position breaks ties. It must be set after the
  // last line to be sorted is added, and before the sort.
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].sequence = i;
  std::sort(lines.begin(), lines.end(), [](const Placed& a, const Placed& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
  });
  // From here on lines are added behind the sorted ones and keep the order in which the check
  // lists them.
  for (const UnlistedPart& part : check.unlisted) {
    // A part that holds none of the list's entries hides nothing but new files.
    if (part.holds_entries) ++report.counts.unreadable;
    lines.push_back({0, 2,
                     fmt::format("{} {}: não foi possível listar: {}",
                                 part.holds_entries ? "ILEGÍVEL" : "AVISO", shown_name(part.path),
                                 shown_name(part.reason))});
  }
  for (const std::string& name : check.new_files) {
    ++report.counts.new_files;
    lines.push_back({0, 2, fmt::format("NOVO {}", shown_name(name))});
  }
  for (const Placed& line : lines) {
    report.text += line.text;
    report.text += '\n';
  }
  // The summary line has no number for ignored absences, so they are told here.
  if (report.counts.ignored_missing > 0) {
    report.text += fmt::format("Ausentes ignorados: {}\n", report.counts.ignored_missing);
    if (report.counts.checked() == 0) {
      report.text += "Nenhum arquivo da lista foi encontrado: nada foi verificado.\n";
    }
  }
  report.text += summary_line(report.counts);
  return report;
}

std::string report_file_text(std::string_view header, const std::tm& checked_at,
                             std::string_view report) {
  char when[32];
  // 05/03/2024 07:08:09 takes 19 of the 32 bytes. The returned length bounds the view below, which
  // needs no terminator.
  const std::size_t length = std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &checked_at);
  // `header` must end with a line feed, as `check_header` leaves it, because the date's label
  // follows it directly. The blank line separates the head from the report.
  return fmt::format("{}Data da verificação: {}\nVersão: {}\n\n{}", header,
                     std::string_view(when, length), VERSION, report);
}

std::string summary_line(const ReportCounts& c) {
  // Labels and numbers are matched by position alone, so a new count must be inserted at the same
  // place in both the text and the arguments.
  return fmt::format(
      "Resumo: {} OK, {} DIFERENTE, {} AUSENTE, {} ILEGÍVEL, {} FORA, {} MOVIDO, {} NOVO, "
      "{} LINHA\n",
      c.ok, c.different, c.missing, c.unreadable, c.outside, c.moved, c.new_files, c.bad_lines);
}

}  // namespace quenvale::verify
