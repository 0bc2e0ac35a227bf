/*
 * Claims a name by creating the file and only then writes, so finding a free name and taking it
 * are one step. A taken name moves on to the next number; a failure to create or write ends the
 * search at once.
 */
#include "verify/report_file.hpp"

#include <span>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "results/checksum_files.hpp"
#include "results/output_names.hpp"

namespace quenvale::verify {

Result<platform::Path> write_report(const platform::Path& wanted, std::string_view text) {
  for (unsigned number = 1; number <= REPORT_NAME_TRIES; ++number) {
    const platform::Path path = numbered_path(wanted, number);
    auto file = platform::File::create_new(path);
    if (!file) {
      return fail(std::move(file.error())
                      .context(fmt::format("Falha ao criar {}", platform::path_text(path))));
    }
    if (!*file) continue;  // the name is taken
    // The text goes in as a span of one piece.
    if (auto written = write_whole_file(std::move(**file), std::span(&text, 1)); !written) {
      return fail(std::move(written.error())
                      .context(fmt::format("Falha ao escrever {}", platform::path_text(path))));
    }
    return path;
  }
  // Reached only when every numbered name was taken.
  return fail(fmt::format("Falha ao criar {}: os nomes até {} já existem",
                          platform::path_text(wanted),
                          platform::path_text(numbered_path(wanted, REPORT_NAME_TRIES))));
}

}  // namespace quenvale::verify
