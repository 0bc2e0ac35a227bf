/*
 * Formats a local time into file names and recognises such names again by their shape alone,
 * without looking at a file. The builders and the tests share the prefixes, the report's extension
 * and the form of the stamp, so a change to what is written must be matched in what is recognised.
 * Nothing is kept between calls.
 */
#include "results/output_names.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace quenvale {

namespace {

constexpr std::string_view CHECKSUM_PREFIX = "checksum_";
constexpr std::string_view REPORT_PREFIX = "verificacao_";
constexpr std::string_view REPORT_EXTENSION = ".txt";
constexpr char STAMP_FORMAT[] = "%Y%m%d_%H%M%S";
// STAMP_FORMAT's output as `is_stamp` compares it: 'd' stands for one digit, any other character
// for itself. The two constants must change together.
constexpr std::string_view STAMP_SHAPE = "dddddddd_dddddd";

std::string stamp(const std::tm& local) {
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, STAMP_FORMAT, &local);
  return std::string(text, length);
}

// Whether `text` is a stamp as STAMP_FORMAT writes it.
bool is_stamp(std::string_view text) {
  // Equal lengths let the loop index both texts with the same `i`. Digits are enough, a real date
  // is not required: 99999999_999999 passes.
  if (text.size() != STAMP_SHAPE.size()) return false;
  for (std::size_t i = 0; i < STAMP_SHAPE.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (STAMP_SHAPE[i] == 'd' ? !digit : text[i] != STAMP_SHAPE[i]) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  // `all_of` accepts an empty range, so emptiness is tested apart; `is_report_name` relies on this
  // before it reads the digit after '_'.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

platform::Path in_directory(const platform::Path& directory, std::string_view name) {
  return directory.empty() ? platform::Path(name) : directory / name;
}

bool is_report_name(std::string_view name) {
  if (!name.starts_with(REPORT_PREFIX) || !name.ends_with(REPORT_EXTENSION)) return false;
  name.remove_prefix(REPORT_PREFIX.size());
  name.remove_suffix(REPORT_EXTENSION.size());
  if (name.size() < STAMP_SHAPE.size() || !is_stamp(name.substr(0, STAMP_SHAPE.size()))) {
    return false;
  }
  // After the stamp comes nothing or a number as `numbered_path` adds it: "_2" and "_15" pass;
  // "_", "_02" and "_2a" do not.
  const std::string_view number = name.substr(STAMP_SHAPE.size());
  return number.empty() ||
         (number.starts_with('_') && all_digits(number.substr(1)) && number[1] != '0');
}

}  // namespace

OutputPaths output_paths(const platform::Path& output_directory, const std::tm& local) {
  const std::string time_stamp = stamp(local);
  return {output_directory / fmt::format("{}{}.txt", CHECKSUM_PREFIX, time_stamp),
          output_directory / fmt::format("{}{}.csv", CHECKSUM_PREFIX, time_stamp)};
}

platform::Path report_path(const platform::Path& directory, const std::tm& local) {
  return in_directory(directory,
                      fmt::format("{}{}{}", REPORT_PREFIX, stamp(local), REPORT_EXTENSION));
}

platform::Path numbered_path(const platform::Path& wanted, unsigned number) {
  if (number == 1) return wanted;
  platform::Path path = wanted;
  // Taken from `wanted` so that it can go back after the number: for 2, "a.txt" becomes "a",
  // "a_2", then "a_2.txt".
  const platform::Path extension = wanted.extension();
  path.replace_extension();
  path += platform::Path(fmt::format("_{}", number)).native();
  path += extension.native();
  return path;
}

platform::Path probe_path(const platform::Path& directory) {
  return in_directory(directory, PROBE_FILE_NAME);
}

bool is_checksum_file_name(std::string_view file_name) {
  if (!file_name.starts_with(CHECKSUM_PREFIX) ||
      !(file_name.ends_with(".txt") || file_name.ends_with(".csv"))) {
    return false;
  }
  // The 4 is the length of either extension. The prefix holds no dot, so it cannot overlap the
  // extension and the subtraction cannot wrap.
  return is_stamp(
      file_name.substr(CHECKSUM_PREFIX.size(), file_name.size() - CHECKSUM_PREFIX.size() - 4));
}

bool is_own_output_name(std::string_view file_name) {
  return file_name == PROBE_FILE_NAME || is_checksum_file_name(file_name) ||
         is_report_name(file_name);
}

}  // namespace quenvale
