#pragma once
/// The checksum list as a file: which file is read, and its bytes, read once
/// and whole.
///
/// Main thread only; keeps nothing open after it returns.

#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"

namespace quenvale::verify {

/// A list larger than this is no list: reading it would only fill memory.
inline constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{1} << 30;

struct ListFile {
  platform::Path path;  // the file read
  ListSyntax syntax = ListSyntax::Lines;
  std::string bytes;
};

/// The file a check reads for `given`: the .csv of the same name beside a
/// .txt when there is one (only the CSV can hold a name with a line feed),
/// otherwise `given` itself.
platform::Path list_to_read(const platform::Path& given);

/// Reads the list `list_to_read(given)` chooses. Errors, each under
/// "Não foi possível ler a lista: {path}": the path is no regular file (a
/// directory, a device, a FIFO), is larger than MAX_LIST_BYTES, changed size
/// while it was read, or the system's error.
Result<ListFile> read_list_file(const platform::Path& given);

}  // namespace quenvale::verify
