// Prints the program's own text for each system error code on its command
// line, one line each: the end-to-end tests expect these texts in the
// program's messages, in whatever language the system words them.

#include <cstdlib>
#include <ostream>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"

int main(int argc, char** argv) {
  std::ostream& out = quenvale::platform::standard_output();
  for (int i = 1; i < argc; ++i) {
    out << quenvale::platform::system_error(std::atoi(argv[i])).message() << '\n';
  }
  quenvale::platform::end_process(EXIT_SUCCESS);
}
