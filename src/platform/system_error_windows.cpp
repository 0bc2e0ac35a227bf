// The Windows system's errors: the code and the system's text for it.

#include "platform/system_error.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace {

// The network's codes have their texts in netmsg.dll rather than in the
// system's own table.
constexpr DWORD FIRST_NETWORK_CODE = 2100;
constexpr DWORD LAST_NETWORK_CODE = 2999;

HMODULE network_messages() {
  static const HMODULE module = ::LoadLibraryExW(
      L"netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// The system's text on one line: the width mask already joins its lines, and
// what line breaks the text spells out become single spaces too.
std::string one_line_utf8(std::wstring_view message) {
  std::wstring line;
  line.reserve(message.size());
  for (const wchar_t c : message) {
    if (c != L'\r' && c != L'\n') {
      line.push_back(c);
    } else if (!line.empty() && line.back() != L' ') {
      line.push_back(L' ');
    }
  }
  while (!line.empty() && line.back() == L' ') line.pop_back();
  std::string utf8;
  windows::append_utf8(utf8, line);
  return utf8;
}

}  // namespace

Error system_error(int error_number) {
  const auto code = static_cast<DWORD>(error_number);
  // No inserts are ever filled in: a text that has some keeps them as written.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  HMODULE source = nullptr;
  if (code >= FIRST_NETWORK_CODE && code <= LAST_NETWORK_CODE) {
    source = network_messages();
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8 = one_line_utf8(std::wstring_view(text, text == nullptr ? 0 : length));
  if (text != nullptr) ::LocalFree(text);
  if (utf8.empty()) utf8 = "Unknown error";
  return Error(fmt::format("{} (os error {})", utf8, error_number));
}

}  // namespace quenvale::platform
