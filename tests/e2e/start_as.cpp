// Starts a program as some parents start it, for the end-to-end tests:
//   quenvale_start_as HOW PROGRAM [ARGUMENT...]
// HOW is "-" or a word of these letters and digits, each one way:
//   0 1 2  without that standard handle (input, output, error), as a parent
//          that passes none
//   w      standard output on a handle to the console opened for writing only
//   n      without a console window (CREATE_NO_WINDOW), as Task Scheduler and
//          services start a program
//   c      with Ctrl+C ignored, as start /b and an inherited ignore flag leave it
//   l      one ARGUMENT, the rest of its command line as it is, unquoted
// The other standard handles are this helper's own. Without "l" the arguments
// are passed on in double quotes, so none may hold one. Ends with the
// program's exit status.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring how = argv[1];
  const auto asked = [&how](wchar_t way) { return how.find(way) != std::wstring::npos; };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    *slots[i] = asked(static_cast<wchar_t>(L'0' + i)) ? nullptr : ::GetStdHandle(streams[i]);
  }
  if (asked(L'w')) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    startup.hStdOutput =
        ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                      OPEN_EXISTING, 0, nullptr);
    if (startup.hStdOutput == INVALID_HANDLE_VALUE) return 3;
  }
  // Inherited by the program, as a parent's ignore flag is.
  if (asked(L'c') && !::SetConsoleCtrlHandler(nullptr, TRUE)) return 3;
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  for (int i = 3; i < argc; ++i) {
    command += asked(L'l') ? L" " + std::wstring(argv[i]) : L" \"" + std::wstring(argv[i]) + L"\"";
  }
  const DWORD flags = asked(L'n') ? CREATE_NO_WINDOW : 0;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &process)) {
    return 3;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 3;
  (void)::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
