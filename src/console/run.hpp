#pragma once
/// One run of the program: the banner, the dialogue, the listing, the hashing
/// and the writing of the two checksum files.
///
/// `run` reads answers from `in` and writes the dialogue to `out`, and nothing
/// else reaches the console but the progress bars on `RunSystem::bar_target`
/// and the listing's line on `RunSystem::listing_target`;
/// so a whole run can be driven from string streams. Main thread only; the
/// hashing of several files runs on the batch's own threads inside the call.

#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>

#include "common/error.hpp"
#include "dialogue/progress.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// What a run takes from the system besides its two streams.
struct RunSystem {
  /// Where the progress bars draw; nowhere unless set.
  DrawTarget bar_target;
  /// Where the temporary store keeps its file.
  platform::Path temp_directory;
  /// The local date and time that stamps the checksum files' names.
  std::function<std::tm()> local_time;
  /// Where the line that shows a long listing draws; nowhere unless set.
  DrawTarget listing_target;

  /// The console's standard error (for the listing's line, only where the
  /// last answer ended its row), the system's temporary directory and clock.
  static RunSystem of_this_process();
};

/// Performs one run. An error is the reason the run ended early, to be
/// reported with `error_report` (common/error.hpp); whatever the run printed stays printed.
Status run(std::istream& in, std::ostream& out, const RunSystem& system);

}  // namespace quenvale
