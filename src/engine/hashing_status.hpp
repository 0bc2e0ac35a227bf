#pragma once
/// How the hashing of what a listing finds reports its phases and its progress,
/// so that it never needs to know how, or whether, they are shown: each front
/// end implements it (the console's bar does, in console/progress.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quenvale {

using SteadyTime = std::chrono::steady_clock::time_point;

/// A time source for progress; must be monotonic and safe from any thread.
using ProgressClock = std::function<SteadyTime()>;
inline SteadyTime steady_clock_now() { return std::chrono::steady_clock::now(); }

/// What a phase counts: the bytes of one file, hashed on the owner's thread,
/// or the files of a batch.
enum class HashingUnit : std::uint8_t { Bytes, Files };

/// Where a phase stands when it starts to be shown.
struct PhaseStart {
  HashingUnit unit = HashingUnit::Files;
  std::uint64_t total = 0;
  std::uint64_t done = 0;  // units done already
  /// When the work began; none when no time was kept: the phase's own clock
  /// starts now.
  std::optional<SteadyTime> began;
  /// When the last unit done so far was done; none when none was.
  std::optional<SteadyTime> last_done;
};

/// Told of one hashing phase after another. `phase_started` and
/// `phase_ended` come from the thread that owns the hashing; `phase_advanced`
/// from any thread, several at once (a batch's workers), and sits on the
/// hashing path, so it must return at once.
class HashingStatus {
 public:
  /// A phase is under way.
  virtual void phase_started(const PhaseStart& start) = 0;
  /// `done` units are done in all.
  virtual void phase_advanced(std::uint64_t done) = 0;
  /// The phase ended: completed, its time standing at `ended` when known, or
  /// given up, and whatever showed it goes.
  virtual void phase_ended(bool completed, std::optional<SteadyTime> ended) = 0;

 protected:
  ~HashingStatus() = default;
};

}  // namespace quenvale
