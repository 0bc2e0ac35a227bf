#pragma once
/// What a run hashes: one file, the files of one directory, or a whole tree.

#include <cstdint>

namespace quenvale {

/// The menu answers 1, 2 and 3, in that order.
enum class InputMode : std::uint8_t { File, Directory, Recursive };

}  // namespace quenvale
