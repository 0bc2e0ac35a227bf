#include "verify/check_run.hpp"

#include <algorithm>
#include <istream>
#include <map>
#include <ostream>

#include <fmt/format.h>

#include "common/version.hpp"
#include "console/run.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "verify/check_dialogue.hpp"
#include "verify/check_report.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_resolution.hpp"
#include "verify/list_file.hpp"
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
        list.bad_lines.push_back(
            {entry.line, fmt::format("hash de {} dígitos, mas {} tem {}", 2 * entry.digest_length,
                                     display_name(*named), 2 * digest_length(*named))});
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
// holds them all, where new files are looked for unless that is a root.
struct Place {
  platform::Path directory;
  bool find_new_files = true;
};

Place default_place(const ChecksumList& list, const platform::Path& list_path) {
  if (const auto common = common_folder(list)) {
    return {platform::typed_path(*common).make_preferred(), !common->ends_with('/')};
  }
  const platform::Path own = list_path.parent_path();
  return {own.empty() ? platform::Path(".") : own, true};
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

struct Checked {
  Report report;
  platform::Path list_path;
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
  auto file = read_list_file(request.list);
  if (!file) return fail(std::move(file.error()));
  ChecksumList list = parse_checksum_list(file->bytes, file->syntax);
  file->bytes = std::string();
  auto place = settle_place(request, list, file->path, in, out);
  if (!place) return fail(std::move(place.error()));
  if (auto settled_algorithms = settle_algorithms(list, request, file->path, in, out);
      !settled_algorithms) {
    return fail(std::move(settled_algorithms.error()));
  }
  if (list.entries.empty()) {
    return fail(
        fmt::format("A lista não tem nenhuma entrada de checksum ({} linhas não "
                    "reconhecidas): {}",
                    list.bad_lines.size(), platform::path_text(file->path)));
  }
  const std::vector<ListRecord> records = group_records(list);

  out << fmt::format("\nLista: {}\nDiretório: {}\nArquivos na lista: {}\n\n",
                     platform::path_text(file->path), platform::path_text(place->directory),
                     records.size());
  out.flush();
  auto tree = check_tree(list, records,
                         {place->directory, file->path, system.bar_target, place->find_new_files});
  if (!tree) return fail(std::move(tree.error()));
  return Checked{make_report(list, records, *tree, request.verbose), file->path};
}

}  // namespace

CheckSystem CheckSystem::of_this_process() {
  return CheckSystem{DrawTarget::standard_error(), platform::local_time_now};
}

int run_check(std::span<const platform::NativeString> arguments, std::istream& in,
              std::ostream& out, std::ostream& err, const CheckSystem& system) {
  const Arguments parsed = parse_arguments(arguments);
  if (parsed.verdict == Arguments::Verdict::Help) {
    out << usage_text();
    return CHECK_PASSED;
  }
  if (parsed.verdict == Arguments::Verdict::Refused) {
    err << usage_text() << error_report(Error(parsed.complaint));
    return CHECK_NOT_MADE;
  }
  auto checked = check(parsed.request, in, out, system);
  if (!checked) {
    out.flush();
    err << error_report(checked.error());
    return CHECK_NOT_MADE;
  }
  out << checked->report.text;
  const platform::Path path = report_path(checked->list_path, system.local_time());
  if (auto written = write_report(path, checked->report.text); written) {
    out << fmt::format("Relatório gravado em: {}\n", platform::path_text(path));
  } else {
    out << fmt::format("Não foi possível gravar o relatório: {}\n", written.error().render());
  }
  return checked->report.counts.any_fault() ? CHECK_FAILED : CHECK_PASSED;
}

}  // namespace quenvale::verify
