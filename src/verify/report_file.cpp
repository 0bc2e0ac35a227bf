#include "verify/report_file.hpp"

#include <algorithm>
#include <span>
#include <string>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "results/checksum_files.hpp"

namespace quenvale::verify {

namespace {

constexpr std::string_view REPORT_PREFIX = "verificacao_";
constexpr std::string_view REPORT_EXTENSION = ".txt";

// `wanted` with "_{number}" before its extension; `wanted` itself for 1.
platform::Path numbered(const platform::Path& wanted, unsigned number) {
  if (number == 1) return wanted;
  platform::Path path = wanted;
  const platform::Path extension = wanted.extension();
  path.replace_extension();
  path += platform::Path(fmt::format("_{}", number)).native();
  path += extension.native();
  return path;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

platform::Path report_path(const platform::Path& directory, const std::tm& local) {
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, TIMESTAMP_FORMAT, &local);
  const std::string name =
      fmt::format("{}{}{}", REPORT_PREFIX, std::string_view(stamp, length), REPORT_EXTENSION);
  return directory.empty() ? platform::Path(name) : directory / name;
}

bool is_report_name(std::string_view name) {
  if (!name.starts_with(REPORT_PREFIX) || !name.ends_with(REPORT_EXTENSION)) return false;
  name.remove_prefix(REPORT_PREFIX.size());
  name.remove_suffix(REPORT_EXTENSION.size());
  constexpr std::size_t STAMP = 15;
  if (name.size() < STAMP || !is_time_stamp(name.substr(0, STAMP))) return false;
  const std::string_view number = name.substr(STAMP);
  return number.empty() ||
         (number.starts_with('_') && all_digits(number.substr(1)) && number[1] != '0');
}

Result<platform::Path> write_report(const platform::Path& wanted, std::string_view text) {
  for (unsigned number = 1; number <= REPORT_NAME_TRIES; ++number) {
    const platform::Path path = numbered(wanted, number);
    auto file = platform::File::create_new(path);
    if (!file) {
      return fail(std::move(file.error())
                      .context(fmt::format("Falha ao criar {}", platform::path_text(path))));
    }
    if (!*file) continue;  // the name is taken
    if (auto written = write_whole_file(std::move(**file), std::span(&text, 1)); !written) {
      return fail(std::move(written.error())
                      .context(fmt::format("Falha ao escrever {}", platform::path_text(path))));
    }
    return path;
  }
  return fail(fmt::format("Falha ao criar {}: os nomes até {} já existem",
                          platform::path_text(wanted),
                          platform::path_text(numbered(wanted, REPORT_NAME_TRIES))));
}

}  // namespace quenvale::verify
