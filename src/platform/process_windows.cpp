// The Windows process: worker threads, the local time, the end.

#include "platform/process.hpp"

#include "platform/console.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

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

}  // namespace quenvale::platform
