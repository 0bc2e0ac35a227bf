// Starts a program without some of its standard handles, as a parent that
// passes none does: quenvale_without_handle DIGITS PROGRAM [ARGUMENT...],
// where DIGITS names the missing ones (0 input, 1 output, 2 error) and the
// others are this helper's own. The arguments are passed on in double quotes,
// so none may hold one. Ends with the program's exit status.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring missing = argv[1];
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* const slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const bool absent = missing.find(static_cast<wchar_t>(L'0' + i)) != std::wstring::npos;
    *slots[i] = absent ? nullptr : ::GetStdHandle(streams[i]);
  }
  std::wstring command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += L' ';
    command += L"\"" + std::wstring(argv[i]) + L"\"";
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return 3;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 3;
  (void)::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
