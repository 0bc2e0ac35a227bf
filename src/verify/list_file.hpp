#pragma once
/// The checksum list as a file: which file is read, and its bytes, read once
/// and whole; or the list on standard input.
///
/// Main thread only; keeps nothing open after it returns.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"

namespace quenvale::verify {

/// Why a path that should be a file to read is none, as the checker says it
/// of a list and of a listed entry alike.
inline constexpr std::string_view IS_A_DIRECTORY = "é um diretório, não um arquivo";
inline constexpr std::string_view IS_NO_REGULAR_FILE =
    "não é um arquivo comum (é um dispositivo, um FIFO ou um soquete)";

/// A list larger than this is no list: reading it would only fill memory.
inline constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{1} << 30;

struct ListFile {
  platform::Path path;  // the file read; empty for standard input
  ListSyntax syntax = ListSyntax::Lines;
  std::string bytes;
};

/// Reads the list a check of `given` reads. A .txt is replaced by the .csv
/// beside it only when that holds exactly its records (only the CSV can hold
/// a name with a line feed unambiguously); otherwise the .txt is read as it
/// is. A text and a CSV file of one Quenvale run (`is_checksum_file_name`)
/// that disagree are an error, whichever was given: one of them was cut
/// short. Errors, each under "Não foi possível ler a lista: {path}": the path
/// is no regular file (a directory, a device, a FIFO), is larger than
/// MAX_LIST_BYTES, changed size while it was read, or the system's error.
Result<ListFile> read_list_file(const platform::Path& given);

/// Reads the list from `in` to its end; its layout is told by its bytes
/// (`syntax_of`).
Result<ListFile> read_list_input(std::istream& in);

}  // namespace quenvale::verify
