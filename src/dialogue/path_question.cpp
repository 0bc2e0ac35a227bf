#include "dialogue/path_question.hpp"

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "dialogue/answers.hpp"
#include "platform/files.hpp"

namespace quenvale {

namespace {

// `text` without the quotes when one pair encloses it whole.
std::optional<std::string_view> unquoted(std::string_view text) {
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') ||
      text.back() != text.front()) {
    return std::nullopt;
  }
  return text.substr(1, text.size() - 2);
}

// Each backslash stands for the character after it. A last one stays.
std::string without_escapes(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    plain.push_back(text[i]);
  }
  return plain;
}

// `text` as a POSIX shell reads one word: single quotes keep everything up to
// the next; double quotes keep everything but the escapes of "$`\\ and
// themselves; a backslash elsewhere keeps the next character. No value for an
// unclosed quote.
std::optional<std::string> shell_word(std::string_view text) {
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word.push_back(text[i]);
      }
      if (i == text.size()) return std::nullopt;
    } else {
      if (c == '\\' && i + 1 < text.size()) ++i;
      word.push_back(text[i]);
    }
  }
  return word;
}

// `home` in place of the "~" that begins `text`, alone or before a separator.
std::optional<platform::Path> under_home(std::string_view text, const platform::Path& home) {
  if (home.empty() || !text.starts_with('~')) return std::nullopt;
  std::string_view rest = text.substr(1);
  if (!rest.empty() && !platform::is_separator(static_cast<platform::NativeChar>(rest.front()))) {
    return std::nullopt;
  }
  platform::NativeString path = home.native();
  if (!rest.empty() && platform::is_separator(path.back())) rest.remove_prefix(1);
  path += platform::typed_path(rest).native();
  return platform::Path(std::move(path));
}

bool names_something(const platform::Path& path) { return platform::file_info(path).has_value(); }

// The answer as typed where it names something, else its one reading that
// does; where none or several do, the answer as typed, which is refused.
platform::Path path_named_by(std::string_view answer) {
  platform::Path typed = platform::typed_path(answer);
  if (names_something(typed)) return typed;
  std::optional<platform::Path> named;
  for (platform::Path& reading : path_readings(answer, platform::home_directory())) {
    if (!names_something(reading)) continue;
    if (named) return typed;
    named = std::move(reading);
  }
  return named ? std::move(*named) : typed;
}

bool is_wanted(const platform::Path& path, PathWanted wanted) {
  if (wanted == PathWanted::Directory) return platform::is_directory(path);
  const auto info = platform::file_info(path);
  if (!info) return false;
  if (wanted == PathWanted::RegularFile) return info->kind == platform::FileKind::File;
  return info->kind != platform::FileKind::Directory;
}

}  // namespace

Result<platform::Path> ask_path(std::istream& in, std::ostream& out, std::string_view question,
                                PathWanted wanted, const platform::Path* if_empty) {
  for (;;) {
    print_question(out, question);
    auto answer =
        read_answer(in, if_empty != nullptr ? AtEndOfInput::EmptyAnswer : AtEndOfInput::Fail);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->empty()) {
      if (if_empty != nullptr) return *if_empty;
      out << EMPTY_PATH;
      continue;
    }
    platform::Path path = path_named_by(*answer);
    if (is_wanted(path, wanted)) return path;
    if (wanted == PathWanted::Directory) {
      out << "O caminho não é um diretório válido.\n";
    } else {
      out << platform::NOT_A_REGULAR_FILE << '\n';
    }
  }
}

std::vector<platform::Path> path_readings(std::string_view answer, const platform::Path& home) {
  std::vector<platform::Path> readings;
  const platform::Path typed = platform::typed_path(answer);
  // Alike when their texts are: two spellings of one path are two readings.
  auto add = [&](std::optional<platform::Path> reading) {
    if (!reading || reading->empty() || reading->native() == typed.native()) return;
    const auto same = [&](const platform::Path& p) { return p.native() == reading->native(); };
    if (std::any_of(readings.begin(), readings.end(), same)) return;
    readings.push_back(std::move(*reading));
  };
  auto as_path = [](std::optional<std::string_view> text) -> std::optional<platform::Path> {
    if (!text) return std::nullopt;
    return platform::typed_path(*text);
  };
  // One pair of quotes in all: none where the typed form dropped one already.
  const platform::Path as_written(std::u8string(answer.begin(), answer.end()));
  if (typed.native() == as_written.native()) add(as_path(unquoted(answer)));
  add(under_home(answer, home));
  if (platform::is_separator(static_cast<platform::NativeChar>('\\'))) return readings;
  const std::string plain = without_escapes(answer);
  add(as_path(plain));
  add(under_home(plain, home));
  // A shell reads "~" only where it stands unquoted at the start.
  if (answer.starts_with('~')) {
    if (const auto rest = shell_word(answer.substr(1))) add(under_home("~" + *rest, home));
  } else {
    add(as_path(shell_word(answer)));
  }
  return readings;
}

}  // namespace quenvale
