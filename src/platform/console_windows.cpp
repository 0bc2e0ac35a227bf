// The Windows console: the dialogue's streams in UTF-8 over a console or
// redirected handles, standard error and the bar's terminal.

#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/input_signature.hpp"
#include "platform/windows_paths.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace {

using windows::append_utf8;
using windows::MAX_TRANSFER;
using windows::OutputRoute;
using windows::utf8_to_wide;

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(handle, bytes.data(), wanted, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

enum class ConsoleWrite { Written, Failed, Refused };  // Refused: nothing written, no console

// UTF-8 to a console as UTF-16, whatever the console's code page.
ConsoleWrite write_console(HANDLE handle, std::string_view bytes) {
  const std::wstring wide = utf8_to_wide(bytes);
  std::wstring_view rest = wide;
  constexpr std::size_t PIECE = 8192;  // older consoles refuse very long writes
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), PIECE);
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD n = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &n, nullptr) || n == 0) {
      return rest.size() == wide.size() ? ConsoleWrite::Refused : ConsoleWrite::Failed;
    }
    rest.remove_prefix(n);
  }
  return ConsoleWrite::Written;
}

// Writes the text of one standard handle along its route; a console tried
// first is settled by the first write, on the console or on bytes.
class StreamWriter {
 public:
  StreamWriter(HANDLE handle, OutputRoute route) : handle_(handle), route_(route) {}

  bool write(std::string_view bytes) {
    switch (route_.load(std::memory_order_relaxed)) {
      case OutputRoute::Console: return write_console(handle_, bytes) == ConsoleWrite::Written;
      case OutputRoute::Bytes: return write_bytes(handle_, bytes);
      case OutputRoute::ConsoleThenBytes: break;
    }
    const ConsoleWrite written = write_console(handle_, bytes);
    if (written != ConsoleWrite::Refused) {
      route_.store(OutputRoute::Console, std::memory_order_relaxed);
      return written == ConsoleWrite::Written;
    }
    route_.store(OutputRoute::Bytes, std::memory_order_relaxed);
    return write_bytes(handle_, bytes);
  }

  /// Whether the text may go to a console, which takes whole characters only.
  bool to_console() const { return route_.load(std::memory_order_relaxed) != OutputRoute::Bytes; }

 private:
  HANDLE handle_;
  std::atomic<OutputRoute> route_;
};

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
  StreamWriter output_writer{output, route_of(output, output_is_console)};
  StreamWriter error_writer{error, route_of(error, error_is_console)};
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

  static OutputRoute route_of(HANDLE handle, bool console) {
    const bool usable = handle != nullptr && handle != INVALID_HANDLE_VALUE;
    return windows::output_route(console, usable ? ::GetFileType(handle) : FILE_TYPE_UNKNOWN);
  }
};

// The writers settle their routes as they go; the rest stays as found.
StandardHandles& standard_handles() {
  static StandardHandles handles;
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

// Standard output: buffered; on a console, written out at every line end as
// well, as a terminal's line buffering would.
class OutputBuffer final : public std::streambuf {
 public:
  explicit OutputBuffer(StreamWriter& writer) : writer_(writer) {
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
    if (writer_.to_console() && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr &&
        !drain()) {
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
    const std::size_t ready = writer_.to_console() ? complete_utf8_prefix(held) : held.size();
    const bool written = writer_.write(held.substr(0, ready));
    const std::size_t kept = held.size() - ready;
    std::memmove(buffer_.data(), held.data() + ready, kept);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(kept));
    return written;
  }

  StreamWriter& writer_;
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
    for (;;) {
      n = 0;
      const bool read = ::ReadConsoleW(handle_, units.data() + held,
                                       static_cast<DWORD>(units.size() - held), &n, nullptr) != 0;
      const auto outcome = windows::console_read_outcome(read, n, read ? 0 : ::GetLastError());
      if (outcome == windows::ConsoleRead::Ended) return false;
      if (outcome == windows::ConsoleRead::Text) break;
      // Ctrl+C or Ctrl+Break: the control handler's thread ends the process,
      // and no question may take the empty read for an empty answer and its
      // default meanwhile. Where no handler runs, Ctrl+C is ignored for the
      // process, and the question waits for its answer again.
      windows::wait_for_control_handler();
    }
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
  static OutputBuffer buffer(standard_handles().output_writer);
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

void write_stderr(std::string_view text) { (void)standard_handles().error_writer.write(text); }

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

// The command line itself rather than `argv`, which holds the arguments in
// the ANSI code page, and rather than the C runtime's UTF-16 parse of it,
// which would keep a quote at the end of a quoted folder.
std::vector<NativeString> program_arguments(int /*argc*/, char** /*argv*/) {
  return windows::command_line_arguments(::GetCommandLineW());
}

bool slash_question_asks_help() { return true; }

bool console_is_own() {
  const StandardHandles& handles = standard_handles();
  windows::ConsoleFacts console;
  console.input_is_console = handles.input_is_console;
  console.output_is_console = handles.output_is_console;
  DWORD processes[2] = {};
  console.attached_processes = ::GetConsoleProcessList(processes, 2);
  console.has_window = ::GetConsoleWindow() != nullptr;
  STARTUPINFOW startup{};
  ::GetStartupInfoW(&startup);
  console.started_hidden =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
  console.station_visible = windows::window_station_visible();
  return windows::pauses_before_closing(console);
}

namespace windows {

ConsoleRead console_read_outcome(bool read, unsigned long units, unsigned long error) {
  if (units != 0) return read ? ConsoleRead::Text : ConsoleRead::Ended;
  return read || error == ERROR_OPERATION_ABORTED ? ConsoleRead::Interrupted : ConsoleRead::Ended;
}

OutputRoute output_route(bool mode_read, unsigned long file_type) {
  if (mode_read) return OutputRoute::Console;
  return file_type == FILE_TYPE_CHAR ? OutputRoute::ConsoleThenBytes : OutputRoute::Bytes;
}

bool pauses_before_closing(const ConsoleFacts& console) {
  return console.input_is_console && console.output_is_console && console.attached_processes == 1 &&
         console.has_window && !console.started_hidden && console.station_visible;
}

std::vector<NativeString> command_line_arguments(NativeView line) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t at = 0;
  // The program's name, which holds no quote and takes no escapes.
  if (!line.empty() && line.front() == L'"') {
    const std::size_t close = line.find(L'"', 1);
    at = close == NativeView::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && !blank(line[at])) ++at;
  }
  std::vector<NativeString> arguments;
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) return arguments;
    NativeString argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !blank(line[at]))) {
      if (line[at] == L'\\') {
        const std::size_t run_end = std::min(line.find_first_not_of(L'\\', at), line.size());
        const std::size_t run = run_end - at;
        at = run_end;
        if (at == line.size() || line[at] != L'"') {
          argument.append(run, L'\\');  // backslashes before anything but a quote are themselves
          continue;
        }
        if (run % 2 == 1 && (at + 1 == line.size() || blank(line[at + 1]))) {
          argument.append(run, L'\\');  // a folder's trailing backslash, and its closing quote
          ++at;
          break;
        }
        argument.append(run / 2, L'\\');
        if (run % 2 == 1) {
          argument.push_back(L'"');
          ++at;
        }
        continue;  // an even run: the quote opens or closes, below
      }
      if (line[at] == L'"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          argument.push_back(L'"');  // "" in a quoted part: a quote of the text
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
        continue;
      }
      argument.push_back(line[at++]);
    }
    arguments.push_back(std::move(argument));
  }
}

}  // namespace windows

void windows::restore_console_mode() { standard_handles().restore_console(); }

}  // namespace quenvale::platform
