#pragma once
/// The operating system's errors as the program words them: the one place
/// where an error number becomes an `Error`.
///
/// Safe from any thread.

#include "common/error.hpp"

namespace quenvale::platform {

/// An operating-system error (errno on POSIX, GetLastError's code on
/// Windows): the system's text and " (os error N)".
Error system_error(int error_number);

}  // namespace quenvale::platform
