// Every question of the dialogue with arbitrary bytes as its whole standard
// input; the first byte picks the question. Each run must end with a value or
// the read error, never a crash or a hang, and must agree with a plain model
// of the question: the same value or error after the same number of prompts.
//
// The questions run in a scratch working directory. Inputs for the output
// directory question may not leave it ("/" or ".." anywhere), since its write
// probe creates a file in whatever directory is named.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/output_directory.hpp"
#include "console/prompts.hpp"
#include "fuzz_support.hpp"
#include "results/output_names.hpp"
#include "results/store_kind.hpp"

using namespace quenvale;
using namespace quenvale::fuzzing;
namespace fs = std::filesystem;

namespace {

// A failed read carries two messages, compared letter for letter by expect_agrees: this one first,
// then one of the two causes below.
constexpr std::string_view READ_FAILED = "Falha ao ler entrada do usuário.";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
constexpr std::string_view INPUT_ENDED = "entrada padrão encerrada";

// The answers of the input, line by line, as the program should read them.
class Answers {
 public:
  // Holds only a view, so the input bytes must outlive it. Copying is cheap and gives a model its
  // own reading position, which is why the models take Answers by value.
  explicit Answers(std::string_view input) : rest_(input) {}

  // The next answer; no value and `cause` set when the read fails.
  std::optional<std::string> next(AtEndOfInput at_end) {
    // Counted before the outcome is known: a question prints its prompt and then reads, so a read
    // that fails still has a prompt to match.
    ++reads_;
    // A line feed ends an answer and does not begin another: "a\n" yields "a" and then the end of
    // input, while "\n" yields one empty answer first.
    if (ended_ || rest_.empty()) {
      ended_ = true;
      if (at_end == AtEndOfInput::EmptyAnswer) return std::string();
      cause_ = INPUT_ENDED;
      return std::nullopt;
    }
    // Without a line feed feed is npos, and substr then takes everything left, so an unterminated
    // last line still counts as an answer.
    const std::size_t feed = rest_.find('\n');
    const std::string_view line = rest_.substr(0, feed);
    rest_.remove_prefix(feed == std::string_view::npos ? rest_.size() : feed + 1);
    // Checked on the whole line, before trimming and whatever at_end says: even a question that
    // takes the end of input as an empty answer fails on ill-formed bytes.
    if (!icu_strict_utf16(line)) {
      cause_ = NOT_UTF8;
      return std::nullopt;
    }
    return icu_trim(line);
  }

  int reads() const { return reads_; }
  std::string_view cause() const { return cause_; }

 private:
  std::string_view rest_;
  bool ended_ = false;
  int reads_ = 0;
  std::string_view cause_;
};

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string_view cause;  // when there is no value
  int prompts = 0;
};

template <typename T>
Outcome<T> done(const Answers& answers, std::optional<T> value) {
  // The cause is taken only when there is no value. The output directory model can end with a
  // value although its last read failed, and that stale cause must not be reported. The view
  // points at a constant, so it outlives answers.
  const std::string_view cause = value ? std::string_view() : answers.cause();
  return {std::move(value), cause, answers.reads()};
}

enum class Kind { Missing, File, Directory, Other };

Kind kind_of(const std::string& path) {
  struct stat st{};
  // c_str() would end at a NUL byte, so "out\0x" would be looked up as "out"; such a name counts
  // as missing. So does whatever stat refuses, the empty string included.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  return Kind::Other;
}

// Menu numbers: an optional "+", then digits only, at most 4,294,967,295.
std::optional<std::uint32_t> menu_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Only one "+" was removed, so "++1" is refused here, as are "+" alone and the empty text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Leading zeros must not count towards the length test: "0014" becomes "14". For "000" nothing
  // is found, min() turns npos into the size, and the empty rest stands for 0.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  // Ten digits are at most 9,999,999,999, which fits 64 bits, so stoull cannot throw; the exact
  // 32-bit limit is applied to its result.
  if (text.size() > 10) return std::nullopt;
  const std::uint64_t value = text.empty() ? 0 : std::stoull(std::string(text));
  if (value > 4'294'967'295u) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Numbers keep the order of their first mention; repeats and unusable parts are skipped without
// spoiling the list. "3, 1,x,3,14" gives 3 and 1, and a list with nothing usable comes back empty.
std::vector<int> algorithm_list(std::string_view text) {
  std::vector<int> numbers;
  for (;;) {
    const std::size_t comma = text.find(',');
    const auto number = menu_number(icu_trim(text.substr(0, comma)));
    if (number && *number >= 1 && *number <= 13 &&
        std::find(numbers.begin(), numbers.end(), static_cast<int>(*number)) == numbers.end()) {
      numbers.push_back(static_cast<int>(*number));
    }
    // Tested after the part has been handled, so the text behind the last comma counts too; in
    // "3," that part is empty and menu_number refuses it.
    if (comma == std::string_view::npos) return numbers;
    text.remove_prefix(comma + 1);
  }
}

// The answer must match exactly, so "01" or "+1" is asked again, unlike in the algorithm menu. The
// loop ends because next() either uses up a line or fails at the end of input.
Outcome<InputMode> model_input_mode(Answers answers) {
  for (;;) {
    const auto answer = answers.next(AtEndOfInput::Fail);
    if (!answer) return done<InputMode>(answers, std::nullopt);
    if (*answer == "1") return done<InputMode>(answers, InputMode::File);
    if (*answer == "2") return done<InputMode>(answers, InputMode::Directory);
    if (*answer == "3") return done<InputMode>(answers, InputMode::Recursive);
  }
}

// The home directory the runs see: the scratch directory (make_scratch_tree).
std::string home() { return scratch_directory().string(); }

// "~" or "~/..." with the home in place of the "~".
std::optional<std::string> home_for_tilde(const std::string& text) {
  // Only the "~" is cut off and the slash stays, so "~/file" becomes the home followed by "/file".
  // "~name" has no reading here.
  if (text == "~") return home();
  if (!text.starts_with("~/")) return std::nullopt;
  return home() + text.substr(1);
}

// One shell word: quoted runs and backslashes outside single quotes.
std::optional<std::string> one_shell_word(const std::string& text) {
  // Runs join without a gap and a bare space stays in the word instead of ending it: 'it'\''s'
  // reads as it's, and a b stays a b.
  enum class In { Bare, Single, Double } in = In::Bare;
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Outside quotes a backslash takes whatever follows; inside double quotes only $, `, " and \.
    // Otherwise, as at the very end of the text, the backslash itself is kept.
    const bool escapable =
        i + 1 < text.size() &&
        (in == In::Bare || std::string("$`\"\\").find(text[i + 1]) != std::string::npos);
    if (in == In::Single) {
      if (c == '\'')
        in = In::Bare;
      else
        word += c;
    } else if (c == '\\' && in != In::Single && escapable) {
      word += text[++i];
    } else if (c == '"') {
      in = in == In::Double ? In::Bare : In::Double;
    } else if (c == '\'' && in == In::Bare) {
      in = In::Single;
    } else {
      word += c;
    }
  }
  // A quote still open at the end leaves no reading at all, rather than a partial word.
  if (in != In::Bare) return std::nullopt;
  return word;
}

// The path an answer names: as typed if it names something, else its one
// reading that does (quotes around it, backslashes, a leading "~", a shell word).
std::string path_named(const std::string& answer) {
  // The literal name wins over its other readings, so a file whose name really contains quotes or
  // backslashes can be reached.
  if (kind_of(answer) != Kind::Missing) return answer;
  std::vector<std::string> readings;
  auto consider = [&](std::optional<std::string> reading) {
    // Repeats are dropped because the candidates are counted at the end: one path reached in two
    // ways must not look like two choices.
    if (reading && !reading->empty() && *reading != answer &&
        std::find(readings.begin(), readings.end(), *reading) == readings.end()) {
      readings.push_back(*reading);
    }
  };
  // The size test keeps a single quote character from serving as both the opening and the closing
  // one.
  if (answer.size() >= 2 && (answer[0] == '\'' || answer[0] == '"') && answer.back() == answer[0]) {
    consider(answer.substr(1, answer.size() - 2));
  }
  consider(home_for_tilde(answer));
  std::string unescaped;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // Quotes get no special treatment here: it\'s becomes it's, and a backslash at the very end is
    // kept.
    unescaped += answer[i] == '\\' && i + 1 < answer.size() ? answer[++i] : answer[i];
  }
  consider(unescaped);
  consider(home_for_tilde(unescaped));
  // The rest is read as a shell word on its own and put back behind the "~": ~/'a b' gives /a b,
  // then the home followed by /a b.
  if (answer.starts_with('~')) {
    const auto rest = one_shell_word(answer.substr(1));
    if (rest) consider(home_for_tilde("~" + *rest));
  } else {
    consider(one_shell_word(answer));
  }
  std::vector<std::string> named;
  for (const std::string& reading : readings) {
    if (kind_of(reading) != Kind::Missing) named.push_back(reading);
  }
  // With several existing readings the choice is open, so the answer stays as typed; it names
  // nothing, and the question is asked again.
  return named.size() == 1 ? named[0] : answer;
}

// File mode takes whatever exists and is not a directory, special files included; the other modes
// need a directory. The value is the path found by path_named, not the typed text.
Outcome<std::string> model_input_path(Answers answers, InputMode mode) {
  for (;;) {
    auto answer = answers.next(AtEndOfInput::Fail);
    if (!answer) return done<std::string>(answers, std::nullopt);
    if (answer->empty()) continue;
    answer = path_named(*answer);
    const Kind kind = kind_of(*answer);
    const bool fits = mode == InputMode::File ? kind != Kind::Missing && kind != Kind::Directory
                                              : kind == Kind::Directory;
    if (fits) return done(answers, answer);
  }
}

Outcome<bool> model_show_relative(Answers answers) {
  for (;;) {
    const auto answer = answers.next(AtEndOfInput::EmptyAnswer);
    if (!answer) return done<bool>(answers, std::nullopt);
    const std::string lowered = icu_lower_utf8(*answer);
    // The end of input arrives as an empty answer and means yes, so only ill-formed bytes can make
    // this question fail.
    if (lowered.empty() || lowered == "s" || lowered == "sim") return done<bool>(answers, true);
    if (lowered == "n" || lowered == "nao" || lowered == "não") return done<bool>(answers, false);
  }
}

Outcome<std::vector<int>> model_algorithms(Answers answers) {
  for (;;) {
    const auto answer = answers.next(AtEndOfInput::Fail);
    if (!answer) return done<std::vector<int>>(answers, std::nullopt);
    const auto number = menu_number(*answer);
    if (!number) continue;
    if (*number >= 1 && *number <= 13) {
      return done<std::vector<int>>(answers, std::vector<int>{static_cast<int>(*number)});
    }
    if (*number != 14) continue;
    // Once 14 is chosen there is no way back to the menu: this loop is left only by a usable list
    // or a failed read. A list of just "14" is asked again, since 14 is no algorithm.
    for (;;) {
      const auto list = answers.next(AtEndOfInput::Fail);
      if (!list) return done<std::vector<int>>(answers, std::nullopt);
      if (list->empty()) continue;
      if (auto numbers = algorithm_list(*list); !numbers.empty())
        return done(answers, std::optional(numbers));
    }
  }
}

Outcome<StoreKind> model_store_kind(Answers answers) {
  for (;;) {
    const auto answer = answers.next(AtEndOfInput::EmptyAnswer);
    if (!answer) return done<StoreKind>(answers, std::nullopt);
    if (answer->empty() || *answer == "1") return done<StoreKind>(answers, StoreKind::Ram);
    if (*answer == "2") return done<StoreKind>(answers, StoreKind::Temp);
  }
}

// In the scratch directory every directory is writable and nothing else is.
Outcome<std::string> model_output_directory(Answers answers, const std::string& fallback) {
  std::string writable = fallback;
  // An empty fallback stands for the current directory and is looked up as ".", yet it is returned
  // as the empty string. The loop runs only when the fallback is no directory.
  if (kind_of(fallback.empty() ? "." : fallback) != Kind::Directory) {
    for (;;) {
      const auto answer = answers.next(AtEndOfInput::Fail);
      if (!answer) return done<std::string>(answers, std::nullopt);
      // Taken literally, without path_named: quotes, backslashes and "~" have no special meaning
      // in this question.
      if (!answer->empty() && kind_of(*answer) == Kind::Directory) {
        writable = *answer;
        break;
      }
    }
  }
  const auto answer = answers.next(AtEndOfInput::EmptyAnswer);
  if (answer && !answer->empty() && kind_of(*answer) == Kind::Directory) {
    return done(answers, answer);
  }
  // The last question cannot fail: an empty answer, the end of input, ill-formed bytes or a name
  // that is no directory all keep the directory already found.
  return done(answers, std::optional(writable));
}

std::size_t count(std::string_view text, std::string_view marker) {
  std::size_t found = 0;
  // The search resumes behind the marker just found, so matches do not overlap; an empty marker
  // would never advance.
  for (std::size_t at = 0; (at = text.find(marker, at)) != std::string_view::npos;
       at += marker.size()) {
    ++found;
  }
  return found;
}

template <typename T, typename U>
void expect_agrees(const Result<T>& got, const Outcome<U>& model, std::string_view output,
                   std::initializer_list<std::string_view> prompt_markers, const auto& same_value) {
  // Prompts are summed over all markers, since one question may print different prompts as it goes
  // on. This catches a question repeated too often even when the final value is right.
  std::size_t prompts = 0;
  for (const auto marker : prompt_markers) prompts += count(output, marker);
  expect(prompts == static_cast<std::size_t>(model.prompts), "number of questions asked");
  expect(got.has_value() == model.value.has_value(), "value where the model fails, or the reverse");
  if (got) {
    expect(same_value(*got, *model.value), "a value other than the model's");
    return;
  }
  const auto messages = got.error().messages();
  expect(messages.size() == 2 && messages[0] == READ_FAILED && messages[1] == model.cause,
         "a read error other than the model's");
}

// A template, so callers write same<bool, bool> to obtain a function they can pass on.
bool same(const auto& a, const auto& b) { return a == b; }

void make_scratch_tree() {
  // The static initialiser runs once per process, so later inputs reuse the tree.
  static const bool made = [] {
    const fs::path& root = scratch_directory();
    fs::create_directories(root / "out");
    fs::create_directories(root / "sub" / "inner");
    write_file(root / "file", "x");
    // Names that quotes, backslashes or a "~" may stand for or stand in.
    write_file(root / "a b", "x");
    write_file(root / "it's", "x");
    fs::create_directories(root / "sub" / "\"q\"");
    fs::current_path(root);
    ::setenv("HOME", root.c_str(), 1);
    return true;
  }();
  (void)made;
}

bool probe_left_behind() {
  // Answers to the output question contain no "/", so of this tree they can name only ".", "out"
  // and "sub".
  for (const char* directory : {".", "out", "sub", "sub/inner"}) {
    if (fs::exists(fs::path(directory) / PROBE_FILE_NAME)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  make_scratch_tree();
  const std::string_view stdin_bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Values 0 to 8; a first byte of 13 gives 4, the algorithm question. The last three are the
  // output directory question with different fallbacks.
  const int question = data[0] % 9;
  if (question >= 6 && (stdin_bytes.find('/') != std::string_view::npos ||
                        stdin_bytes.find("..") != std::string_view::npos)) {
    // Returning -1 tells libFuzzer to keep the input out of its corpus.
    return -1;  // would leave the scratch directory
  }
  std::istringstream in{std::string(stdin_bytes)};
  std::ostringstream out;
  const Answers answers(stdin_bytes);

  switch (question) {
    case 0:
      expect_agrees(ask_input_mode(in, out), model_input_mode(answers), out.view(),
                    {"Escolha (1/2/3): "}, same<InputMode, InputMode>);
      break;
    case 1:
    case 2: {
      const InputMode mode = question == 1 ? InputMode::File : InputMode::Directory;
      expect_agrees(
          ask_input_path(in, out, mode), model_input_path(answers, mode), out.view(),
          {"Digite o caminho completo do "},
          [](const platform::Path& got, const std::string& path) { return got.native() == path; });
      break;
    }
    case 3:
      expect_agrees(ask_show_relative(in, out), model_show_relative(answers), out.view(),
                    {"(s/n) [s]: "}, same<bool, bool>);
      break;
    case 4:
      expect_agrees(ask_algorithms(in, out), model_algorithms(answers), out.view(),
                    {"Escolha (1..14): ", "> "},
                    [](const std::vector<HashAlgorithm>& got, const std::vector<int>& numbers) {
                      // Enum values start at 0 and menu numbers at 1, so MD5, value 0, compares as
                      // 1.
                      std::vector<int> got_numbers;
                      for (const HashAlgorithm a : got)
                        got_numbers.push_back(static_cast<int>(a) + 1);
                      return got_numbers == numbers;
                    });
      break;
    case 5:
      expect_agrees(ask_store_kind(in, out, 7, 13), model_store_kind(answers), out.view(),
                    {"Escolha (1/2) [1]: "}, same<StoreKind, StoreKind>);
      // 7 times 13 gives the 91 of the text, and the estimate must appear as often as the prompt,
      // repeated questions included.
      expect(count(out.view(), "Estimativa desta execução: 91 registros") ==
                 count(out.view(), "Escolha (1/2) [1]: "),
             "estimate");
      break;
    default: {
      // "out" exists and leads straight to the final question, "file" is no directory and forces
      // the earlier one, and "" stands for the current directory.
      const std::string fallback = question == 6 ? "out" : question == 7 ? "file" : "";
      expect_agrees(choose_output_directory(in, out, fallback),
                    model_output_directory(answers, fallback), out.view(), {"Diretório de saída: "},
                    [](const platform::Path& got, const std::string& path) { return got == path; });
      expect(!probe_left_behind(), "the write probe left its file");
      break;
    }
  }
  return 0;
}
