#pragma once
/// The progress bar of a hashing phase, drawn on standard error.
///
/// The driver creates a bar, applies a template, sets its text, hands it to the
/// hashing code and completes it. `advance` is safe from any number of threads
/// at once and takes no lock unless it redraws; every other operation belongs
/// to the thread that owns the bar. Dropping a bar that is still in progress
/// erases its line. Nothing is drawn when the target is not a terminal.
///
/// Each draw returns to the start of the line and writes the line. The
/// carriage return only reaches the start of the cursor's row, so a drawing in
/// progress never takes more than one: where the terminal's width is known
/// (read at each draw, so that a resized window is followed) the line is cut,
/// between characters, to the width less one column, and blanks up to there
/// clear what an earlier drawing left ("\r", line, blanks). Columns count as a
/// terminal shows them: combining marks none, East Asian wide characters two,
/// all else one. The completed line is ended with "\n" so that it stays above
/// whatever follows; it is drawn whole and may wrap, since nothing redraws it.
/// Erasing writes "\r", blanks, "\r". Where the width is unknown, the rest of
/// the row is erased instead: "\r", line, "\x1b[K", and "\r\x1b[K" to erase.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/hashing_status.hpp"
#include "hashing/progress_sink.hpp"

namespace quenvale {

inline constexpr std::string_view FILE_COUNT_TEMPLATE =
    "{spinner} {msg} [{elapsed_precise}] {pos}/{len} ({per_sec})";
inline constexpr std::string_view BYTE_COUNT_TEMPLATE =
    "{spinner} {msg} [{elapsed_precise}] {bytes}/{total_bytes} ({bytes_per_sec})";

/// Where a bar draws: a terminal writer, or nothing at all.
struct DrawTarget {
  /// Standard error when it is a terminal, otherwise no target.
  static DrawTarget standard_error();
  /// A target that never draws.
  static DrawTarget hidden() { return {}; }

  /// Receives the raw bytes of each redraw; empty for a hidden target.
  /// Called by one thread at a time.
  std::function<void(std::string_view)> write;
  /// The terminal's width in columns, asked before each draw by the thread
  /// about to write. Empty, or no value, when unknown: the width is unlimited.
  std::function<std::optional<std::size_t>()> columns;
};

// Texts of the placeholders, shared by every bar.

/// "0 B", "1023 B", "1.50 KiB", "16.00 EiB".
std::string format_byte_size(std::uint64_t bytes);
/// A rate in items per second: "1,234,567.5/s", "2/s".
std::string format_per_second(double rate);
/// A rate cut to whole bytes per second: "1.50 KiB/s".
std::string format_bytes_per_second(double rate);
/// "00:01:07", or from one day on "1d 02:03:04".
std::string format_elapsed_precise(std::chrono::nanoseconds elapsed);

class ConsoleProgress final : public ProgressSink {
 public:
  /// Least time between redraws on average, and how many may come at once.
  static constexpr std::chrono::milliseconds REDRAW_INTERVAL{50};
  static constexpr int REDRAW_BURST = 4;

  /// Starts in progress at position 0 and draws nothing yet. The clock is
  /// read at creation and whenever a redraw is considered.
  explicit ConsoleProgress(std::uint64_t length, DrawTarget target = DrawTarget::standard_error(),
                           ProgressClock clock = steady_clock_now);
  ~ConsoleProgress();
  ConsoleProgress(const ConsoleProgress&) = delete;
  ConsoleProgress& operator=(const ConsoleProgress&) = delete;

  /// Sets the layout; does not draw. Unknown placeholders are shown as written.
  void apply_template(std::string_view line_template);
  /// Sets the text and redraws when the redraw limit allows; the first call
  /// makes the bar appear.
  void set_text(std::string text);
  /// Thread-safe. Redraws (moving the spinner) when the redraw limit allows.
  void advance(std::uint64_t n) override;
  /// Thread-safe. Moves the bar on to `position` unless it is further already;
  /// redraws as `advance` does.
  void advance_to(std::uint64_t position);
  /// Fills the bar, sets the text and draws the final line, which stays.
  void complete(std::string text);

  /// The elapsed time and the rates count from `start`, when the work the bar
  /// shows began, rather than from the bar's creation. Only before the bar is
  /// shared with other threads.
  void measure_from(std::chrono::steady_clock::time_point start);
  /// The work ended at `end`: from now on the elapsed time and the rates stand
  /// there, whenever the bar is drawn.
  void stop_clock_at(std::chrono::steady_clock::time_point end);

  std::uint64_t length() const { return length_; }
  std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }

 private:
  enum class Field : std::uint8_t {
    Literal,
    Spinner,
    Message,
    ElapsedPrecise,
    Position,
    Length,
    PerSecond,
    Bytes,
    TotalBytes,
    BytesPerSecond,
  };
  struct Segment {
    Field field;
    std::string literal;  // for Field::Literal
  };
  enum class Phase : std::uint8_t { InProgress, Completed, Cleared };

  void redraw_after_advance();
  std::int64_t nanoseconds_since_start() const;
  bool take_redraw_allowance(std::int64_t now_ns);
  // REQUIRES: draw_mutex_ held.
  void sample_rate(std::int64_t now_ns, std::uint64_t position);
  double shown_rate(std::int64_t now_ns, std::uint64_t position) const;
  std::string render_line(std::int64_t now_ns, std::uint64_t position) const;
  // The columns a drawing may fill on the terminal's row; no value when the
  // width is unknown.
  std::optional<std::size_t> room_on_row() const;
  void write_line(std::int64_t now_ns, std::string_view ending);

  const std::uint64_t length_;
  // Alone on its cache line: every worker adds to it after each file, and
  // sharing the line with the fields they only read would make each of those
  // reads a miss on every core.
  alignas(64) std::atomic<std::uint64_t> position_{0};
  alignas(64) const DrawTarget target_;
  const ProgressClock clock_;
  std::chrono::steady_clock::time_point start_;
  // Earliest time, in ns since start, at which a redraw is allowed once the
  // burst is spent; advanced by compare-and-swap so the check takes no lock.
  std::atomic<std::int64_t> next_redraw_ns_{0};
  // Set by the first text: until then advances draw nothing.
  std::atomic<bool> appeared_{false};

  // Serialises formatting and writing; advancers only try it and never wait.
  std::mutex draw_mutex_;
  // Guarded by draw_mutex_:
  std::vector<Segment> segments_;
  std::string text_;
  std::uint64_t spinner_step_ = 0;
  // When the work ended, in ns since start; drawings show no later instant.
  std::int64_t stop_ns_ = std::numeric_limits<std::int64_t>::max();
  Phase phase_ = Phase::InProgress;
  bool drawn_ = false;
  // Exponentially weighted rate, kept as a weighted sum and its total weight
  // so that the first samples are not biased toward zero.
  double rate_sum_ = 0;
  double rate_weight_ = 0;
  std::int64_t sampled_ns_ = 0;
  std::uint64_t sampled_position_ = 0;
};

/// The phases of a hashing on the console, a bar each: a byte count for a
/// file alone, as both programs word it, and a file count for a batch, with
/// the texts of the front end that shows it. `phase_advanced` is safe from any
/// thread; the rest belongs to the thread that owns the hashing.
class BarStatus final : public HashingStatus {
 public:
  /// A batch's texts: while it runs, and once it has completed.
  struct Texts {
    std::string running;
    std::string done;
  };

  BarStatus(DrawTarget target, Texts batch, ProgressClock clock = steady_clock_now);

  void phase_started(const PhaseStart& start) override;
  void phase_advanced(std::uint64_t done) override { bar_->advance_to(done); }
  void phase_ended(bool completed, std::optional<SteadyTime> ended) override;

  /// How long the last phase that completed took, by the times it was told,
  /// and how many units it counted.
  std::chrono::nanoseconds last_elapsed() const { return last_elapsed_; }
  std::uint64_t last_total() const { return bar_ ? bar_->length() : 0; }

 private:
  const DrawTarget target_;
  const Texts batch_;
  const ProgressClock clock_;
  HashingUnit unit_ = HashingUnit::Files;
  std::optional<SteadyTime> began_;
  std::chrono::nanoseconds last_elapsed_{0};
  std::optional<ConsoleProgress> bar_;
};

}  // namespace quenvale
