#include "verify/check_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"
#include "results/checksum_files.hpp"
#include "verify/check_dialogue.hpp"

namespace quenvale::verify {

namespace {

// A report line and where it stands: by the line of the list it speaks of,
// the name's warning before its records, what no line names at the end.
struct Placed {
  std::uint64_t line;
  int order;
  std::string text;
  std::size_t sequence = 0;  // ties keep the order they were made in
};

std::string algorithm_names(AlgorithmSet algorithms) {
  std::string out;
  for (const HashAlgorithm algorithm : ALL_ALGORITHMS) {
    if ((algorithms & (AlgorithmSet{1} << static_cast<unsigned>(algorithm))) == 0) continue;
    if (!out.empty()) out += ", ";
    out += display_name(algorithm);
  }
  return out;
}

std::string record_line(const TreeCheck& check, const RecordResult& result,
                        const std::string& name) {
  const std::string_view detail =
      result.detail == NO_DETAIL ? std::string_view() : check.details[result.detail];
  switch (result.outcome) {
    case Outcome::Ok: return fmt::format("OK {}", name);
    case Outcome::Different:
      if (!detail.empty()) {
        return fmt::format("DIFERENTE {} ({}) em {}", name, algorithm_names(result.differing),
                           shown_name(detail));
      }
      return fmt::format("DIFERENTE {} ({})", name, algorithm_names(result.differing));
    case Outcome::Missing: return fmt::format("AUSENTE {}", name);
    case Outcome::Unreadable: return fmt::format("ILEGÍVEL {}: {}", name, detail);
    case Outcome::Outside: return fmt::format("FORA {}", name);
    case Outcome::Moved: return fmt::format("MOVIDO {} → {}", name, shown_name(detail));
  }
  return name;
}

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

}  // namespace

std::string shown_name(std::string_view name) {
  const std::string text = lossy_utf8(name);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Report make_report(const ChecksumList& list, std::span<const ListRecord> records,
                   const TreeCheck& check, bool verbose) {
  Report report;
  std::vector<Placed> lines;
  for (const AlgorithmFound& found : check.algorithms_found) {
    lines.push_back({0, 0,
                     found.algorithm ? fmt::format("Algoritmo da lista: {} (pelo conteúdo)",
                                                   display_name(*found.algorithm))
                                     : fmt::format("Algoritmo da lista: nenhum de {} confere",
                                                   choice_list(found.candidates))});
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    const RecordResult& result = check.records[r];
    count(report.counts, result.outcome);
    if (result.outcome == Outcome::Ok && !verbose) continue;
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
    lines.push_back({bad.line, 1, fmt::format("LINHA {}: {}", bad.line, bad.reason)});
  }
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].sequence = i;
  std::sort(lines.begin(), lines.end(), [](const Placed& a, const Placed& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
  });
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
  report.text += summary_line(report.counts);
  return report;
}

std::string summary_line(const ReportCounts& c) {
  return fmt::format(
      "Resumo: {} OK, {} DIFERENTE, {} AUSENTE, {} ILEGÍVEL, {} FORA, {} MOVIDO, {} NOVO, "
      "{} LINHA\n",
      c.ok, c.different, c.missing, c.unreadable, c.outside, c.moved, c.new_files, c.bad_lines);
}

platform::Path report_path(const platform::Path& list_path, const std::tm& local) {
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, TIMESTAMP_FORMAT, &local);
  const std::string name = fmt::format("verificacao_{}.txt", std::string_view(stamp, length));
  const platform::Path directory = list_path.parent_path();
  return directory.empty() ? platform::Path(name) : directory / name;
}

Status write_report(const platform::Path& path, std::string_view text) {
  const auto context = [&] {
    return fmt::format("Falha ao escrever {}", platform::path_text(path));
  };
  if (auto written = write_whole_file(path, std::span(&text, 1)); !written) {
    return fail(std::move(written.error()).context(context()));
  }
  return {};
}

}  // namespace quenvale::verify
