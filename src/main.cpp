// The process entry: one run on the console, its error report, its exit status.

#include <cstdlib>
#include <ios>
#include <ostream>

#include "common/error.hpp"
#include "console/run.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

int main() {
  namespace platform = quenvale::platform;
  platform::open_missing_standard_streams();
  platform::handle_interruptions();
  // The dialogue uses only the C++ streams, which need not keep in step with C stdio.
  std::ios::sync_with_stdio(false);
  std::ostream& out = platform::standard_output();
  const auto result =
      quenvale::run(platform::standard_input(), out, quenvale::RunSystem::of_this_process());
  out.flush();
  if (!result) {
    platform::write_stderr(quenvale::error_report(result.error()));
    platform::end_process(EXIT_FAILURE);
  }
  platform::end_process(EXIT_SUCCESS);
}
