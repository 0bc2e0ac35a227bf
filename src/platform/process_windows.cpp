// The Windows process: its threads, the local time, the end, interruptions.

#include "platform/process.hpp"

#include <algorithm>
#include <optional>

#include "platform/console.hpp"
#include "platform/removal_slots.hpp"
#include "platform/windows_paths.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace {

// The files an interrupted run deletes, in the system's form. Read by
// handlers on threads of their own, so they are never freed or moved.
constexpr std::size_t LONGEST_PATH = 32768;
wchar_t kept[removal::SLOTS][LONGEST_PATH];

constexpr wchar_t SESSION_WINDOW_CLASS[] = L"QuenvaleSessionEnd";

// Set by a control handler that ends the run, before it does: the main thread
// then knows the end is under way. Made before the handler is installed.
HANDLE ending_event = nullptr;

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM w_param,
                                          LPARAM l_param) {
  return windows::on_session_message(window, message, w_param, l_param);
}

// A program that loads USER32 (the digest library does) hears of a logoff or
// shutdown only through its top-level windows: a hidden one, on a thread of
// its own, which taskkill without /F closes too. Where no window can be made
// the thread ends and the control handler is all there is.
DWORD WINAPI watch_for_session_end(void*) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &session_window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = SESSION_WINDOW_CLASS;
  if (::RegisterClassW(&window_class) == 0) return 0;
  const HWND window = ::CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 0;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

}  // namespace

int windows::on_console_control(unsigned long event) {
  switch (control_event_effect(event, window_station_visible())) {
    // Never the system's default, which would run the static destructors
    // under running workers.
    case EventEffect::EndsRun:
      if (ending_event != nullptr) (void)::SetEvent(ending_event);
      end_interrupted();
    case EventEffect::Ignored: return TRUE;
    case EventEffect::NotHandled: break;
  }
  return FALSE;
}

std::intptr_t windows::on_session_message(void* window, unsigned message, std::uintptr_t w_param,
                                          std::intptr_t l_param) {
  if (message == WM_QUERYENDSESSION) return TRUE;  // the run never holds a session up
  switch (session_message_effect(message, w_param, l_param, window_station_visible())) {
    case EventEffect::EndsRun: end_interrupted();
    case EventEffect::Ignored: return 0;
    case EventEffect::NotHandled: break;
  }
  return ::DefWindowProcW(static_cast<HWND>(window), message, w_param, l_param);
}

windows::EventEffect windows::control_event_effect(unsigned long event, bool station_visible) {
  switch (event) {
    case CTRL_LOGOFF_EVENT: return station_visible ? EventEffect::EndsRun : EventEffect::Ignored;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: return EventEffect::EndsRun;
    default: return EventEffect::NotHandled;
  }
}

windows::EventEffect windows::session_message_effect(unsigned message, std::uintptr_t w_param,
                                                     std::intptr_t l_param, bool station_visible) {
  switch (message) {
    // What taskkill posts to every top-level window of the process, this
    // hidden one too; the default would destroy the window and the run would
    // go on deaf to the end of the session.
    case WM_CLOSE: return EventEffect::EndsRun;
    case WM_ENDSESSION:
      if (w_param == FALSE) return EventEffect::NotHandled;  // the session goes on
      // A bit mask: other bits may come with it.
      if ((static_cast<std::uintptr_t>(l_param) & ENDSESSION_LOGOFF) != 0 && !station_visible) {
        return EventEffect::Ignored;
      }
      return EventEffect::EndsRun;
    default: return EventEffect::NotHandled;
  }
}

bool windows::window_station_visible() {
  // Asked once, before any handler may need it; the station does not change.
  static const bool visible = [] {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr ||
        !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
      return true;  // as every interactive session's is
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
  }();
  return visible;
}

void windows::wait_for_control_handler() {
  // The system starts the handler on a thread of its own soon after the key;
  // one that starts later still ends the process, whatever the main thread
  // does meanwhile.
  constexpr DWORD MOMENT_MS = 250;
  if (ending_event == nullptr) {
    ::Sleep(MOMENT_MS);
  } else if (::WaitForSingleObject(ending_event, MOMENT_MS) == WAIT_OBJECT_0) {
    ::Sleep(INFINITE);  // until the handler ends the process
  }
}

void windows::end_interrupted() {
  removal::remove_armed_files();
  restore_console_mode();
  terminate_process(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void handle_interruptions() {
  (void)windows::window_station_visible();
  ending_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler([](DWORD event) -> BOOL { return windows::on_console_control(event); },
                          TRUE);
  // Wine ends no sessions, and its first window of a session starts a desktop
  // process that outlives the run.
  if (windows::running_under_wine()) return;
  const HANDLE watcher = ::CreateThread(nullptr, 0, &watch_for_session_end, nullptr, 0, nullptr);
  if (watcher != nullptr) ::CloseHandle(watcher);
}

bool removal::keep(std::size_t slot, PathView path) {
  const std::optional<NativeString> system =
      path.native().find(L'\0') == NativeView::npos
          ? windows::long_path_form(path.native(), path.typed_size())
          : std::nullopt;
  if (!system || system->size() >= LONGEST_PATH) return false;
  std::copy(system->begin(), system->end(), kept[slot]);
  kept[slot][system->size()] = L'\0';
  return true;
}

// A file still open (the store, a checksum file being written) was opened to
// let others delete it: it goes when the process ends and closes it.
void removal::remove(std::size_t slot) { (void)::DeleteFileW(kept[slot]); }

void removal::forget(std::size_t) {}

// Windows keeps handles in a table that scales with threads already.
void prepare_file_worker_thread() {}

// Nothing is left to tear down once the output is flushed, and a thread still
// running (the session window's) must not go on into static destructors that
// free what it uses.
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
  local.tm_yday =
      DAYS_BEFORE_MONTH[local.tm_mon] + (leap && local.tm_mon > 1 ? 1 : 0) + now.wDay - 1;
  local.tm_isdst = zone_state == TIME_ZONE_ID_DAYLIGHT ? 1 : 0;
  return local;
}

}  // namespace quenvale::platform
