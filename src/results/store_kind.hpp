#pragma once
/// Where a run's records wait until the checksum files are written.

#include <cstdint>

namespace quenvale {

/// The user's choice: memory (answer 1, the default) or the temporary file (2).
enum class StoreKind : std::uint8_t { Ram, Temp };

}  // namespace quenvale
