#pragma once
/// One check of a directory against a checksum list, from the command line
/// to the report and its exit status.
///
/// `run_check` reads answers from `in`, writes the dialogue and the report to
/// `out` and the error report to `err`, and nothing else reaches the console
/// but the progress bars on `CheckSystem::bar_target`; so a whole check can be
/// driven from string streams. Main thread only.

#include <ctime>
#include <functional>
#include <iosfwd>
#include <span>

#include "dialogue/progress.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

/// Exit statuses: every entry OK (new files alone do not fail a check); an
/// entry not OK or a line unreadable; no check could be made.
inline constexpr int CHECK_PASSED = 0;
inline constexpr int CHECK_FAILED = 1;
inline constexpr int CHECK_NOT_MADE = 2;

struct CheckSystem {
  DrawTarget bar_target;
  /// The local date and time that stamps the report's name.
  std::function<std::tm()> local_time;

  static CheckSystem of_this_process();
};

/// Performs one check and returns its exit status.
int run_check(std::span<const platform::NativeString> arguments, std::istream& in,
              std::ostream& out, std::ostream& err, const CheckSystem& system);

}  // namespace quenvale::verify
