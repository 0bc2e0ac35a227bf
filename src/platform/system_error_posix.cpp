// The POSIX system's errors: errno and its text.

#include "platform/system_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quenvale::platform {

namespace {

// strerror_r has two incompatible signatures; overloads pick the right one.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

}  // namespace

Error system_error(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return Error(fmt::format("{} (os error {})", text, error_number));
}

}  // namespace quenvale::platform
