#include "verify/check_run.hpp"

#include <algorithm>
#include <istream>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/version.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "results/output_names.hpp"
#include "verify/check_dialogue.hpp"
#include "verify/check_report.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"
#include "verify/list_file.hpp"
#include "verify/report_file.hpp"
#include "verify/tree_check.hpp"

namespace quenvale::verify {

namespace {

void print_banner(std::ostream& out) {
  out << fmt::format("=== Quenvale - Verificação de checksums - Versão: {} ===\n", VERSION);
}

// Gives each GNU entry, which does not say its algorithm, the one named by
// -a, else by the list's file name, else the only one of its digest's
// length; where several have that length, the dialogue asks which (once per
// length) or, with arguments, the check finds it from the files. An entry
// whose digest does not fit the algorithm so found becomes an unreadable line.
Status settle_algorithms(ChecksumList& list, const CheckRequest& request,
                         const platform::Path& list_path, std::istream& in, std::ostream& out) {
  const std::optional<HashAlgorithm> named =
      request.algorithm ? request.algorithm
                        : algorithm_of_list_name(
                              platform::native_to_utf8(platform::final_name(list_path.native())));
  std::map<std::size_t, HashAlgorithm> chosen;  // by digest length
  std::vector<bool> refused(list.entries.size(), false);
  bool any_refused = false;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    ListEntry& entry = list.entries[i];
    if (entry.algorithm) continue;
    if (named) {
      if (digest_length(*named) != entry.digest_length) {
        list.bad_lines.push_back({entry.line, length_mismatch(*named, 2 * entry.digest_length)});
        refused[i] = any_refused = true;
        continue;
      }
      entry.algorithm = named;
      continue;
    }
    const std::vector<HashAlgorithm> choices = algorithms_of_length(entry.digest_length);
    if (choices.size() == 1) {
      entry.algorithm = choices.front();
    } else if (const auto found = chosen.find(entry.digest_length); found != chosen.end()) {
      entry.algorithm = found->second;
    } else if (request.ask) {
      auto answer = ask_algorithm(in, out, 2 * entry.digest_length, choices);
      if (!answer) return fail(std::move(answer.error()));
      entry.algorithm = chosen[entry.digest_length] = *answer;
    }
  }
  if (!any_refused) return {};
  // No two refused lines share a number.
  std::sort(list.bad_lines.begin(), list.bad_lines.end(),
            [](const BadLine& a, const BadLine& b) { return a.line < b.line; });
  ChecksumList kept;
  kept.bad_lines = std::move(list.bad_lines);
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (!refused[i]) kept.add(list.entries[i], list.names[i], list.digest(i));
  }
  list = std::move(kept);
  return {};
}

// Where a list is checked: the directory asked for or given; else the list's
// own folder, or, for a list of absolute names alone, the deepest folder that
// holds them all, where new files are looked for unless that is a root. Names
// on several drives are checked where they point, and no file is new.
struct Place {
  platform::Path directory;
  bool find_new_files = true;
  bool names_where_they_point = false;
};

Place default_place(const ChecksumList& list, const platform::Path& list_path) {
  const auto common = common_folder(list);
  if (common && !common->empty()) {
    return {platform::typed_path(*common).make_preferred(), !common->ends_with('/')};
  }
  // Absolute names on several drives (an empty common folder) are checked
  // where they point; otherwise the list lies among its files.
  const bool several_drives = common.has_value();
  const platform::Path own = list_path.parent_path();
  return {own.empty() ? platform::Path(".") : own, !several_drives, several_drives};
}

Status check_directory(const platform::Path& directory) {
  const auto info = platform::file_info(directory);
  if (!info) {
    return fail(
        std::move(info.error())
            .context(fmt::format("O diretório não existe: {}", platform::path_text(directory))));
  }
  if (info->kind != platform::FileKind::Directory) {
    return fail(fmt::format("Não é um diretório: {}", platform::path_text(directory)));
  }
  return {};
}

Result<Place> settle_place(const CheckRequest& request, const ChecksumList& list,
                           const platform::Path& list_path, std::istream& in, std::ostream& out) {
  Place place = default_place(list, list_path);
  if (request.ask) {
    auto directory = ask_directory(in, out, place.directory);
    if (!directory) return fail(std::move(directory.error()));
    if (*directory != place.directory) place = {std::move(*directory), true};
    return place;
  }
  if (request.directory) place = {*request.directory, true};
  if (auto valid = check_directory(place.directory); !valid) return fail(std::move(valid.error()));
  return place;
}

// Why a list without entries gives nothing to check: it is empty, or none of
// its lines could be read (the first one's reason says why).
std::string no_entries(const ChecksumList& list, const ListFile& file) {
  const std::string shown =
      file.path.empty() ? std::string(STANDARD_INPUT_NAME) : platform::path_text(file.path);
  if (list.bad_lines.empty()) return fmt::format("A lista está vazia: {}", shown);
  const BadLine& first = list.bad_lines.front();
  const std::size_t more = list.bad_lines.size() - 1;
  const std::string others =
      more == 0 ? "" : fmt::format("; e mais {} {}", more, more == 1 ? "linha" : "linhas");
  return fmt::format("A lista não tem nenhuma entrada de checksum (linha {}: {}{}): {}", first.line,
                     first.reason, others, shown);
}

ReportOptions report_options(const CheckRequest& request) {
  return {request.verbose, request.ignore_missing, request.find_new_files};
}

struct Checked {
  std::string header;
  Report report;
  platform::Path list_path;  // empty for standard input
  std::tm checked_at{};
};

Result<Checked> check(const CheckRequest& given, std::istream& in, std::ostream& out,
                      const CheckSystem& system) {
  CheckRequest request = given;
  if (request.ask) {
    print_banner(out);
    auto list = ask_list_path(in, out);
    if (!list) return fail(std::move(list.error()));
    request.list = std::move(*list);
  }
  const std::tm checked_at = system.local_time();

  auto file = request.list_from_input ? read_list_input(in) : read_list_file(request.list);
  if (!file) return fail(std::move(file.error()));
  ChecksumList list = parse_checksum_list(file->bytes, file->syntax);
  file->bytes = std::string();
  auto place = settle_place(request, list, file->path, in, out);
  if (!place) return fail(std::move(place.error()));
  if (auto settled_algorithms = settle_algorithms(list, request, file->path, in, out);
      !settled_algorithms) {
    return fail(std::move(settled_algorithms.error()));
  }
  if (list.entries.empty()) return fail(no_entries(list, *file));
  const std::vector<ListRecord> records = group_records(list);

  const ReportOptions options = report_options(request);
  std::string header = check_header(file->path, place->directory, records.size(), options);
  out << '\n' << header << '\n';
  out.flush();
  CheckScope scope{place->directory, file->path, system.bar_target};
  scope.ignore_missing = request.ignore_missing;
  scope.find_new_files = request.find_new_files && place->find_new_files;
  scope.names_where_they_point = place->names_where_they_point;
  auto tree = check_tree(list, records, scope);
  if (!tree) return fail(std::move(tree.error()));
  return Checked{std::move(header), make_report(list, records, *tree, options), file->path,
                 checked_at};
}

// Beside the list, or where named; a folder named holds the report under its
// own name.
platform::Path report_destination(const CheckRequest& request, const Checked& checked) {
  if (!request.report) return report_path(checked.list_path.parent_path(), checked.checked_at);
  if (platform::is_directory(*request.report)) {
    return report_path(*request.report, checked.checked_at);
  }
  return *request.report;
}

// The error with every message escaped as reports show names: the messages
// carry paths and the system's texts.
Error shown_error(const Error& error) {
  const std::vector<std::string_view> messages = error.messages();
  Error shown(shown_name(messages.back()));
  for (std::size_t i = messages.size() - 1; i-- > 0;) {
    shown = std::move(shown).context(shown_name(messages[i]));
  }
  return shown;
}

}  // namespace

CheckSystem CheckSystem::of_this_process() {
  // With the bars on standard error, redirected standard output holds just the dialogue and the
  // report.
  return CheckSystem{DrawTarget::standard_error(), platform::local_time_now};
}

int run_check(std::span<const platform::NativeString> arguments, std::istream& in,
              std::ostream& out, std::ostream& err, const CheckSystem& system) {
  const Arguments parsed = parse_arguments(arguments);
  switch (parsed.verdict) {
    case Arguments::Verdict::Help: out << usage_text(); return CHECK_PASSED;
    case Arguments::Verdict::Version:
      out << fmt::format("quenvale-verificar {}\n", VERSION);
      return CHECK_PASSED;
    case Arguments::Verdict::Refused:
      err << usage_text() << error_report(shown_error(Error(parsed.complaint)));
      return CHECK_NOT_MADE;
    case Arguments::Verdict::Check: break;
  }
  const CheckRequest& request = parsed.request;
  auto checked = check(request, in, out, system);
  if (!checked) {
    out.flush();
    err << error_report(shown_error(checked.error()));
    return CHECK_NOT_MADE;
  }
  const Report& report = checked->report;
  out << report.text;
  if (request.write_report) {
    const platform::Path wanted = report_destination(request, *checked);
    const std::string text = report_file_text(checked->header, checked->checked_at, report.text);
    if (auto written = write_report(wanted, text)) {
      out << fmt::format("Relatório gravado em: {}\n", shown_name(platform::path_text(*written)));
    } else {
      out << fmt::format("Não foi possível gravar o relatório: {}\n",
                         shown_name(written.error().render()));
    }
  }
  return report.counts.any_fault() ? CHECK_FAILED : CHECK_PASSED;
}

}  // namespace quenvale::verify
