#pragma once
/// The words both programs draw on their progress bars alike: a file hashed
/// alone, under its byte count, and several files, under their count.

#include <string_view>

namespace quenvale {

inline constexpr std::string_view HASHING_ONE_FILE = "Calculando hash...";
inline constexpr std::string_view ONE_FILE_HASHED = "Hash finalizado.";
inline constexpr std::string_view HASHING_FILES = "Calculando hashes...";

}  // namespace quenvale
