// The Windows process: the system's error texts, worker threads, clock, exit,
// memory.

#include "platform/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/console.hpp"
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
  const DWORD length = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&text),
                                        0, nullptr);
  std::string utf8 = one_line_utf8(std::wstring_view(text, text == nullptr ? 0 : length));
  if (text != nullptr) ::LocalFree(text);
  if (utf8.empty()) utf8 = "Unknown error";
  return Error(fmt::format("{} (os error {})", utf8, error_number));
}


// Windows keeps handles in a table that scales with threads already.
void prepare_file_worker_thread() {}

// The pool's static library tears its state down among the static destructors
// while its worker threads may still be running, which can fault after the
// run has ended well. Nothing is left to destroy once the output is flushed.
void end_process(int status) {
  standard_output().flush();
  windows::restore_console_mode();
  windows::terminate_process(static_cast<UINT>(status));
}

// The system's own local time: the C runtime's would follow a TZ variable,
// which shells such as MSYS2's and Cygwin's set in a form it reads as UTC.
std::tm local_time_now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone{};
  const DWORD zone_state = ::GetTimeZoneInformation(&zone);
  constexpr int DAYS_BEFORE_MONTH[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int year = now.wYear;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  local.tm_yday = DAYS_BEFORE_MONTH[local.tm_mon] + (leap && local.tm_mon > 1 ? 1 : 0) + now.wDay - 1;
  local.tm_isdst = zone_state == TIME_ZONE_ID_DAYLIGHT ? 1 : 0;
  return local;
}

SystemMemory::SystemMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

SystemMemory::~SystemMemory() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  // Whole pages straight from the system, never touched before the first read.
  void* memory = ::VirtualAlloc(nullptr, std::max<std::size_t>(size, 1), MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

ReadBuffer::~ReadBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }

}  // namespace quenvale::platform
