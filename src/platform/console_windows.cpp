// The Windows console: the dialogue's streams in UTF-8 over a console or
// redirected handles, standard error and the bar's terminal.

#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/input_signature.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace {

using windows::append_utf8;
using windows::MAX_TRANSFER;
using windows::utf8_to_wide;

// The three standard handles, whether each is a console, and whether the
// standard error console understands the bar's escape sequence. The console
// is the shell's too: the mode changed for the bar is given back at the end.
struct StandardHandles {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  bool input_is_console = is_console(input);
  bool output_is_console = is_console(output);
  bool error_is_console = is_console(error);
  DWORD error_mode = 0;  // as found
  bool error_mode_changed = false;
  bool error_draws_bar = false;

  StandardHandles() {
    // No "\r\n" from the C runtime either, should anything write through it.
    for (int fd = 0; fd <= 2; ++fd) (void)::_setmode(fd, _O_BINARY);
    if (error_is_console && ::GetConsoleMode(error, &error_mode)) {
      constexpr DWORD BAR_MODE = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
      error_draws_bar = (error_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
      if (!error_draws_bar) {
        error_mode_changed = ::SetConsoleMode(error, error_mode | BAR_MODE) != 0;
        error_draws_bar = error_mode_changed;
      }
    }
  }

  void restore_console() const {
    if (error_mode_changed) (void)::SetConsoleMode(error, error_mode);
  }

  // GetConsoleMode, not the file type: NUL is a character device too.
  static bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
  }
};

const StandardHandles& standard_handles() {
  static const StandardHandles handles;
  return handles;
}

// The length of `bytes` without an incomplete UTF-8 sequence at its end, so
// that a character is never split between two console writes.
std::size_t complete_utf8_prefix(std::string_view bytes) {
  std::size_t lead = bytes.size();
  for (int back = 0; back < 3 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(bytes[lead - 1]);
    if ((c & 0xC0) != 0x80) break;  // not a continuation byte
    --lead;
  }
  if (lead == 0) return bytes.size();
  const auto c = static_cast<unsigned char>(bytes[lead - 1]);
  const std::size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  const std::size_t present = bytes.size() - (lead - 1);
  return present < expected ? lead - 1 : bytes.size();
}

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(handle, bytes.data(), wanted, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// UTF-8 to a console as UTF-16, whatever the console's code page.
bool write_console(HANDLE handle, std::string_view bytes) {
  const std::wstring wide = utf8_to_wide(bytes);
  std::wstring_view rest = wide;
  constexpr std::size_t PIECE = 8192;  // older consoles refuse very long writes
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), PIECE);
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD n = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &n, nullptr) || n == 0) {
      return false;
    }
    rest.remove_prefix(n);
  }
  return true;
}

bool write_to(HANDLE handle, bool console, std::string_view bytes) {
  return console ? write_console(handle, bytes) : write_bytes(handle, bytes);
}

// Standard output: buffered; on a console, written out at every line end as
// well, as a terminal's line buffering would.
class OutputBuffer final : public std::streambuf {
 public:
  OutputBuffer(HANDLE handle, bool console) : handle_(handle), console_(console) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~OutputBuffer() override { (void)drain(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize put = std::streambuf::xsputn(s, n);
    if (console_ && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr && !drain()) {
      return 0;
    }
    return put;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  // Writes what the buffer holds, keeping back on a console only an
  // incomplete character for the next write.
  bool drain() {
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t ready = console_ ? complete_utf8_prefix(held) : held.size();
    const bool written = write_to(handle_, console_, held.substr(0, ready));
    const std::size_t kept = held.size() - ready;
    std::memmove(buffer_.data(), held.data() + ready, kept);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(kept));
    return written;
  }

  HANDLE handle_;
  bool console_;
  std::array<char, 8192> buffer_{};
};

// Standard input: bytes as they come when redirected; from a console, lines
// read as UTF-16 and handed on as UTF-8 with "\n" line ends.
class InputBuffer final : public std::streambuf {
 public:
  InputBuffer(HANDLE handle, bool console) : handle_(handle), console_(console) {
    setg(nullptr, nullptr, nullptr);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!(console_ ? fill_from_console() : fill_from_bytes())) return traits_type::eof();
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  bool fill_from_bytes() {
    text_.resize(BYTES_PER_READ);
    DWORD n = 0;
    if (!::ReadFile(handle_, text_.data(), static_cast<DWORD>(text_.size()), &n, nullptr)) n = 0;
    text_.resize(n);
    return n > 0;
  }

  bool fill_from_console() {
    std::array<wchar_t, UNITS_PER_READ> units{};
    std::size_t held = 0;
    if (pending_high_surrogate_ != 0) units[held++] = std::exchange(pending_high_surrogate_, 0);
    DWORD n = 0;
    const bool read = ::ReadConsoleW(handle_, units.data() + held,
                                     static_cast<DWORD>(units.size() - held), &n, nullptr) != 0;
    // Only Ctrl+C (or Ctrl+Break) ends a line read with nothing read, even
    // its line end: Windows says the read was aborted, Wine reports success.
    // The control handler's thread may not have ended the process yet; no
    // question may take that for an empty answer and its default.
    if (n == 0 && (read || ::GetLastError() == ERROR_OPERATION_ABORTED)) {
      windows::end_interrupted();
    }
    if (!read) return false;
    std::wstring_view line(units.data(), held + n);
    // Ctrl+Z at the start of a line is the console's end of input.
    if (line.front() == 0x1A) return false;
    if (line.back() >= 0xD800 && line.back() <= 0xDBFF) {
      pending_high_surrogate_ = line.back();
      line.remove_suffix(1);
    }
    text_.clear();
    append_utf8(text_, line);
    // The console ends a line with "\r\n"; the dialogue expects "\n".
    std::size_t at = 0;
    while ((at = text_.find("\r\n", at)) != std::string::npos) text_.erase(at, 1);
    return !text_.empty() || fill_from_console();
  }

  static constexpr std::size_t BYTES_PER_READ = 4096;
  static constexpr std::size_t UNITS_PER_READ = 4096;
  HANDLE handle_;
  bool console_;
  wchar_t pending_high_surrogate_ = 0;
  std::string text_;
};

}  // namespace

void open_missing_standard_streams() {
  struct Stream {
    DWORD id;
    DWORD access;
  };
  constexpr Stream STREAMS[] = {{STD_INPUT_HANDLE, GENERIC_READ},
                                {STD_OUTPUT_HANDLE, GENERIC_WRITE},
                                {STD_ERROR_HANDLE, GENERIC_WRITE}};
  for (const Stream& stream : STREAMS) {
    const HANDLE handle = ::GetStdHandle(stream.id);
    // A value the parent passed without the handle behind it may be given to
    // the next file opened: writes to the stream would then land there.
    ::SetLastError(NO_ERROR);
    const bool usable =
        handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR);
    if (usable) continue;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE null_device =
        ::CreateFileW(L"NUL", stream.access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                      OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) (void)::SetStdHandle(stream.id, null_device);
  }
}

std::ostream& standard_output() {
  static OutputBuffer buffer(standard_handles().output, standard_handles().output_is_console);
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& standard_input() {
  static InputBuffer buffer(standard_handles().input, standard_handles().input_is_console);
  static SignatureSkippingInput start(buffer);
  static std::istream stream(&start);
  return stream;
}

// The bar needs "\r" and "\x1b[K"; a console that cannot take the escape
// sequence gets no bar rather than the sequence as text.
bool stderr_is_terminal() { return standard_handles().error_draws_bar; }

bool answer_ends_row() {
  const StandardHandles& handles = standard_handles();
  return handles.input_is_console || !handles.output_is_console;
}

void write_stderr(std::string_view text) {
  const StandardHandles& handles = standard_handles();
  (void)write_to(handles.error, handles.error_is_console, text);
}

std::optional<std::size_t> stderr_columns() {
  const StandardHandles& handles = standard_handles();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!handles.error_is_console || !::GetConsoleScreenBufferInfo(handles.error, &info)) {
    return std::nullopt;
  }
  // The window, not the buffer: a buffer wider than its window wraps at its
  // own width, and whatever lies beyond the window is out of sight.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<std::size_t>(columns);
}

// The C runtime's own parse of the command line, in UTF-16, which every
// Windows program gets and which honours the same quoting rules as `argv`.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              int* start_info);

std::vector<NativeString> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  int start_info = 0;
  if (__wgetmainargs(&count, &wide, &environment, 0, &start_info) != 0 || wide == nullptr) {
    // As the ANSI code page has them: better than none.
    std::vector<NativeString> arguments;
    for (int i = 1; i < argc; ++i) {
      const int length = ::MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
      NativeString argument(static_cast<std::size_t>(std::max(length, 1)), L'\0');
      ::MultiByteToWideChar(CP_ACP, 0, argv[i], -1, argument.data(), length);
      argument.resize(argument.size() - 1);
      arguments.push_back(std::move(argument));
    }
    return arguments;
  }
  return std::vector<NativeString>(wide + std::min(count, 1), wide + count);
}

bool slash_question_asks_help() { return true; }

bool console_is_own() {
  DWORD processes[2] = {};
  const StandardHandles& handles = standard_handles();
  return handles.input_is_console && handles.output_is_console &&
         ::GetConsoleProcessList(processes, 2) == 1;
}

void windows::restore_console_mode() { standard_handles().restore_console(); }

}  // namespace quenvale::platform
