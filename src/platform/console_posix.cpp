// The POSIX console: the C++ standard streams and descriptor 2.

#include "platform/console.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "platform/input_signature.hpp"

namespace quenvale::platform {

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below are open by now.
    // Without a null device (a bare chroot), a descriptor that refuses every
    // read and write holds the place as well. Inherited like the others.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) opened = ::open("/", O_PATH);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::ostream& standard_output() { return std::cout; }
std::istream& standard_input() {
  // Both are built once, on the first call, the buffer first because the stream keeps a pointer to
  // it.
  static SignatureSkippingInput buffer(*std::cin.rdbuf());
  static std::istream stream(&buffer);
  return stream;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool answer_ends_row() { return ::isatty(STDIN_FILENO) == 1 || ::isatty(STDOUT_FILENO) != 1; }

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal came before any byte was written, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take only part: 4 of 10 bytes taken leaves 6 for the next pass.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::size_t> stderr_columns() {
  winsize size{};
  // A terminal that never had its size set reports 0 columns.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

std::vector<NativeString> program_arguments(int argc, char** argv) {
  // With `argc` 0 the range is empty; a fixed `argv + 1` would start past its end.
  return std::vector<NativeString>(argv + std::min(argc, 1), argv + argc);
}

bool slash_question_asks_help() { return false; }

bool console_is_own() { return false; }

}  // namespace quenvale::platform
