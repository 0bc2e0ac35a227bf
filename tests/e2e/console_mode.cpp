// Prints the mode of the console behind standard error, the console that a
// program started from the same window shares: the end-to-end tests compare
// it before and after a run, which must give back what it changed.

#include <windows.h>

#include <cstdio>

int main() {
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) return 1;
  std::printf("modo do console: %lu\n", static_cast<unsigned long>(mode));
  return 0;
}
