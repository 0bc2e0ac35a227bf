#pragma once
/// The words both programs draw on their progress bars alike: a file hashed
/// alone, under its byte count (the bar's own words for such a phase), and a
/// batch of files while it runs, under their count (given the bar by each).

#include <string_view>

namespace quenvale {

inline constexpr std::string_view HASHING_ONE_FILE = "Calculando hash...";
inline constexpr std::string_view ONE_FILE_HASHED = "Hash finalizado.";
inline constexpr std::string_view HASHING_FILES = "Calculando hashes...";

}  // namespace quenvale
