// The checking program's entry: one check, its report, its exit status; on a
// console of its own, the report stays until Enter is pressed.

#include <ios>
#include <ostream>
#include <sstream>

#include "dialogue/answers.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "verify/check_run.hpp"

int main(int argc, char** argv) {
  namespace platform = quenvale::platform;
  platform::open_missing_standard_streams();
  platform::handle_interruptions();
  std::ios::sync_with_stdio(false);
  std::ostream& out = platform::standard_output();
  std::ostringstream err;
  const auto arguments = platform::program_arguments(argc, argv);
  const int status = quenvale::verify::run_check(arguments, platform::standard_input(), out, err,
                                                 quenvale::verify::CheckSystem::of_this_process());
  out.flush();
  platform::write_stderr(err.str());
  if (platform::console_is_own()) {
    quenvale::print_question(out, "\nTecle Enter para sair.");
    (void)quenvale::read_answer(platform::standard_input(), quenvale::AtEndOfInput::EmptyAnswer);
  }
  platform::end_process(status);
}
