#pragma once
/// What a check is asked to do: the command line (LISTA [DIRETÓRIO] and the
/// options of `usage_text`), or, without a list, the questions that ask for
/// the list and the directory in Quenvale's manner; and the question that
/// settles the algorithm of a list that does not say it.
///
/// Main thread only; the questions read `in` and write `out` as
/// dialogue/answers.hpp says.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

struct CheckRequest {
  platform::Path list;                      // empty when `list_from_input`
  bool list_from_input = false;             // "-": the list on standard input
  std::optional<platform::Path> directory;  // none: the list's own
  std::optional<HashAlgorithm> algorithm;   // -a
  bool verbose = false;                     // -v
  bool ignore_missing = false;              // --ignorar-ausentes
  bool find_new_files = true;               // cleared by --sem-novos
  bool write_report = true;                 // cleared by --sem-relatorio
  std::optional<platform::Path> report;     // --relatorio; none: beside the list
  bool ask = false;                         // no list given: the questions ask
};

/// The command line read: a request, the usage text or the version wanted,
/// or a refusal (an unknown option, a missing or extra argument) and why.
struct Arguments {
  enum class Verdict : std::uint8_t { Check, Help, Version, Refused };
  Verdict verdict = Verdict::Check;
  CheckRequest request;
  std::string complaint;  // Verdict::Refused
};

/// Options may come anywhere, short ones together ("-va SHA-256"); "--" ends
/// them. On Windows "/?" is the help too.
Arguments parse_arguments(std::span<const platform::NativeString> arguments);

/// The usage text of -h and of a refused command line.
std::string usage_text();

/// Asks for the list until the answer names a file.
Result<platform::Path> ask_list_path(std::istream& in, std::ostream& out);

/// Asks for the directory to check; Enter takes `default_directory`.
Result<platform::Path> ask_directory(std::istream& in, std::ostream& out,
                                     const platform::Path& default_directory);

/// Asks which of `choices` the digests of `hex_digits` digits are.
Result<HashAlgorithm> ask_algorithm(std::istream& in, std::ostream& out, std::size_t hex_digits,
                                    std::span<const HashAlgorithm> choices);

}  // namespace quenvale::verify
