#include "dialogue/progress.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "dialogue/bar_texts.hpp"
#include "platform/console.hpp"

namespace quenvale {
namespace {

// One braille character (three bytes of UTF-8) per frame.
constexpr std::string_view SPINNER_FRAMES = "⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈";
constexpr std::size_t SPINNER_FRAME_BYTES = 3;
constexpr std::size_t SPINNER_FRAME_COUNT = SPINNER_FRAMES.size() / SPINNER_FRAME_BYTES;
static_assert(SPINNER_FRAME_COUNT * SPINNER_FRAME_BYTES == SPINNER_FRAMES.size());

constexpr std::array<std::string_view, 8> BINARY_PREFIXES = {"Ki", "Mi", "Gi", "Ti",
                                                             "Pi", "Ei", "Zi", "Yi"};

// Carriage return, then the line, then erase whatever an older, longer line
// left to the right of it.
constexpr std::string_view LINE_START = "\r";
constexpr std::string_view ERASE_TO_END_OF_LINE = "\x1b[K";

// Columns a terminal gives a character: none to combining marks and other
// characters of no width, two to East Asian wide and full-width ones, one to
// the rest, an ill-formed sequence (shown as U+FFFD) included.
std::size_t terminal_columns(UChar32 c) {
  if (c < 0x300) return 1;  // below the combining marks: ASCII, Latin-1, and U_SENTINEL
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR: return 0;
    default: break;
  }
  const auto width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

// The longest start of a line, in whole characters, that takes at most a
// given number of columns: its length in bytes and the columns it takes.
struct Fit {
  std::size_t bytes;
  std::size_t columns;
};

// A character of no width stays with the one before it.
Fit fit_to_columns(std::string_view line, std::size_t columns) {
  const auto length = static_cast<std::int32_t>(line.size());
  std::size_t used = 0;
  std::int32_t next = 0;
  while (next < length) {
    const std::int32_t start = next;
    UChar32 c;
    U8_NEXT(line.data(), next, length, c);
    const std::size_t width = terminal_columns(c);
    if (used + width > columns) return {static_cast<std::size_t>(start), used};
    used += width;
  }
  return {line.size(), used};
}

// Samples older than a few of these weigh little in the rate shown.
constexpr double RATE_TIME_CONSTANT_SECONDS = 3.0;

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::string group_thousands(std::string_view digits) {
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// Rates come from divisions by short times; a NaN or an infinity must not
// reach the screen.
double sane_rate(double rate) { return std::isfinite(rate) && rate > 0 ? rate : 0.0; }

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  std::size_t power = 0;
  while (value >= 1024 && power < BINARY_PREFIXES.size()) {
    value /= 1024;
    ++power;
  }
  return fmt::format("{:.2f} {}B", value, BINARY_PREFIXES[power - 1]);
}

std::string format_per_second(double rate) {
  std::string fixed = fmt::format("{:.4f}", sane_rate(rate));
  while (fixed.back() == '0') fixed.pop_back();
  if (fixed.back() == '.') fixed.pop_back();
  const std::size_t point = std::min(fixed.find('.'), fixed.size());
  return group_thousands(std::string_view(fixed).substr(0, point)) + fixed.substr(point) + "/s";
}

std::string format_bytes_per_second(double rate) {
  rate = sane_rate(rate);
  // 2^64 as a double; anything at or above it does not fit the byte count.
  constexpr double BEYOND_U64 = 18446744073709551616.0;
  const std::uint64_t whole = rate >= BEYOND_U64 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(rate);
  return format_byte_size(whole) + "/s";
}

std::string format_elapsed_precise(std::chrono::nanoseconds elapsed) {
  const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()) /
                                                  NANOSECONDS_PER_SECOND);
  const std::uint64_t days = seconds / 86400;
  const std::string clock =
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  return days == 0 ? clock : fmt::format("{}d {}", days, clock);
}

DrawTarget DrawTarget::standard_error() {
  if (!platform::stderr_is_terminal()) return hidden();
  return {.write = [](std::string_view bytes) { platform::write_stderr(bytes); },
          .columns = [] { return platform::stderr_columns(); }};
}

ConsoleProgress::ConsoleProgress(std::uint64_t length, DrawTarget target, ProgressClock clock)
    : length_(length), target_(std::move(target)), clock_(std::move(clock)), start_(clock_()) {}

ConsoleProgress::~ConsoleProgress() {
  std::lock_guard lock(draw_mutex_);
  if (phase_ != Phase::InProgress) return;
  phase_ = Phase::Cleared;
  // A bar never shown has no line of its own; erasing would hit someone else's.
  if (!drawn_) return;
  const std::optional<std::size_t> room = room_on_row();
  std::string bytes(LINE_START);
  if (room) {
    bytes.append(*room, ' ');
    bytes += LINE_START;
  } else {
    bytes += ERASE_TO_END_OF_LINE;
  }
  target_.write(bytes);
}

void ConsoleProgress::apply_template(std::string_view line_template) {
  static constexpr std::pair<std::string_view, Field> PLACEHOLDERS[] = {
      {"spinner", Field::Spinner},
      {"msg", Field::Message},
      {"elapsed_precise", Field::ElapsedPrecise},
      {"pos", Field::Position},
      {"len", Field::Length},
      {"per_sec", Field::PerSecond},
      {"bytes", Field::Bytes},
      {"total_bytes", Field::TotalBytes},
      {"bytes_per_sec", Field::BytesPerSecond},
  };
  std::vector<Segment> segments;
  auto add_literal = [&](std::string_view text) {
    if (text.empty()) return;
    if (segments.empty() || segments.back().field != Field::Literal)
      segments.push_back({Field::Literal, {}});
    segments.back().literal += text;
  };
  while (!line_template.empty()) {
    const std::size_t open = line_template.find('{');
    const std::size_t close = open == std::string_view::npos ? open : line_template.find('}', open);
    if (close == std::string_view::npos) {
      add_literal(line_template);
      break;
    }
    add_literal(line_template.substr(0, open));
    const std::string_view name = line_template.substr(open + 1, close - open - 1);
    const auto* known = std::find_if(std::begin(PLACEHOLDERS), std::end(PLACEHOLDERS),
                                     [&](const auto& p) { return p.first == name; });
    if (known == std::end(PLACEHOLDERS))
      add_literal(line_template.substr(open, close - open + 1));
    else
      segments.push_back({known->second, {}});
    line_template.remove_prefix(close + 1);
  }
  std::lock_guard lock(draw_mutex_);
  segments_ = std::move(segments);
}

void ConsoleProgress::set_text(std::string text) {
  std::lock_guard lock(draw_mutex_);
  text_ = std::move(text);
  appeared_.store(true, std::memory_order_relaxed);
  if (!target_.write || phase_ != Phase::InProgress) return;
  const std::int64_t now_ns = nanoseconds_since_start();
  if (take_redraw_allowance(now_ns)) write_line(now_ns, "");
}

void ConsoleProgress::advance(std::uint64_t n) {
  position_.fetch_add(n, std::memory_order_relaxed);
  redraw_after_advance();
}

void ConsoleProgress::advance_to(std::uint64_t position) {
  std::uint64_t current = position_.load(std::memory_order_relaxed);
  while (current < position &&
         !position_.compare_exchange_weak(current, position, std::memory_order_relaxed)) {
  }
  redraw_after_advance();
}

void ConsoleProgress::redraw_after_advance() {
  if (!target_.write || !appeared_.load(std::memory_order_relaxed)) return;
  const std::int64_t now_ns = nanoseconds_since_start();
  if (!take_redraw_allowance(now_ns)) return;
  // Whoever holds the lock is drawing already; waiting would only delay the
  // hashing for a line that shows nearly the same counts.
  std::unique_lock lock(draw_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || phase_ != Phase::InProgress) return;
  ++spinner_step_;
  write_line(now_ns, "");
}

void ConsoleProgress::complete(std::string text) {
  position_.store(length_, std::memory_order_relaxed);
  std::lock_guard lock(draw_mutex_);
  text_ = std::move(text);
  if (phase_ != Phase::InProgress) return;
  phase_ = Phase::Completed;
  // The line feed keeps the final line when later output starts at column 0.
  if (target_.write) write_line(nanoseconds_since_start(), "\n");
}

void ConsoleProgress::measure_from(std::chrono::steady_clock::time_point start) { start_ = start; }

void ConsoleProgress::stop_clock_at(std::chrono::steady_clock::time_point end) {
  std::lock_guard lock(draw_mutex_);
  const auto since_start = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start_);
  stop_ns_ = std::max<std::int64_t>(0, since_start.count());
}

std::int64_t ConsoleProgress::nanoseconds_since_start() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_() - start_).count();
}

bool ConsoleProgress::take_redraw_allowance(std::int64_t now_ns) {
  // A token bucket kept as one time stamp: each redraw pushes it one interval
  // on, and a redraw is allowed while it lies less than a burst ahead of now.
  constexpr std::int64_t interval =
      std::chrono::duration_cast<std::chrono::nanoseconds>(REDRAW_INTERVAL).count();
  constexpr std::int64_t burst_ahead = (REDRAW_BURST - 1) * interval;
  std::int64_t next = next_redraw_ns_.load(std::memory_order_relaxed);
  for (;;) {
    if (next - burst_ahead > now_ns) return false;
    const std::int64_t after = std::max(next, now_ns) + interval;
    if (next_redraw_ns_.compare_exchange_weak(next, after, std::memory_order_relaxed)) return true;
  }
}

void ConsoleProgress::sample_rate(std::int64_t now_ns, std::uint64_t position) {
  const std::int64_t elapsed_ns = now_ns - sampled_ns_;
  // No time has passed (or another thread sampled a later instant): keep the
  // counts for the next sample rather than divide by nothing.
  if (elapsed_ns <= 0 || position < sampled_position_) return;
  const double seconds = static_cast<double>(elapsed_ns) / NANOSECONDS_PER_SECOND;
  const double recent = static_cast<double>(position - sampled_position_) / seconds;
  const double keep = std::exp(-seconds / RATE_TIME_CONSTANT_SECONDS);
  rate_sum_ = rate_sum_ * keep + recent * (1 - keep);
  rate_weight_ = rate_weight_ * keep + (1 - keep);
  sampled_ns_ = now_ns;
  sampled_position_ = position;
}

double ConsoleProgress::shown_rate(std::int64_t now_ns, std::uint64_t position) const {
  if (phase_ == Phase::Completed) {
    const double seconds = static_cast<double>(now_ns) / NANOSECONDS_PER_SECOND;
    return seconds > 0 ? static_cast<double>(position) / seconds : 0.0;
  }
  return rate_weight_ > 0 ? rate_sum_ / rate_weight_ : 0.0;
}

std::string ConsoleProgress::render_line(std::int64_t now_ns, std::uint64_t position) const {
  std::string line;
  for (const Segment& segment : segments_) {
    switch (segment.field) {
      case Field::Literal: line += segment.literal; break;
      case Field::Spinner:
        if (phase_ == Phase::Completed)
          line += ' ';
        else
          line += SPINNER_FRAMES.substr(spinner_step_ % SPINNER_FRAME_COUNT * SPINNER_FRAME_BYTES,
                                        SPINNER_FRAME_BYTES);
        break;
      case Field::Message: line += text_; break;
      case Field::ElapsedPrecise:
        line += format_elapsed_precise(std::chrono::nanoseconds(now_ns));
        break;
      case Field::Position: line += fmt::format("{}", position); break;
      case Field::Length: line += fmt::format("{}", length_); break;
      case Field::PerSecond: line += format_per_second(shown_rate(now_ns, position)); break;
      case Field::Bytes: line += format_byte_size(position); break;
      case Field::TotalBytes: line += format_byte_size(length_); break;
      case Field::BytesPerSecond:
        line += format_bytes_per_second(shown_rate(now_ns, position));
        break;
    }
  }
  return line;
}

std::optional<std::size_t> ConsoleProgress::room_on_row() const {
  const std::optional<std::size_t> columns =
      target_.columns ? target_.columns() : std::optional<std::size_t>();
  if (!columns) return std::nullopt;
  // The last column stays free. A terminal that wraps as soon as it is written
  // there (the Windows console) would open a second row.
  return *columns > 0 ? *columns - 1 : 0;
}

void ConsoleProgress::write_line(std::int64_t now_ns, std::string_view ending) {
  // Nothing after the work's end counts. In progress, an advancer may have
  // read the clock before another thread drew a later instant: never show
  // time running backwards.
  now_ns = std::min(now_ns, stop_ns_);
  if (phase_ == Phase::InProgress) now_ns = std::max(now_ns, sampled_ns_);
  const std::uint64_t position = position_.load(std::memory_order_relaxed);
  sample_rate(now_ns, position);
  const std::string line = render_line(now_ns, position);
  const std::optional<std::size_t> room = room_on_row();
  std::string bytes(LINE_START);
  if (!room) {
    bytes += line;
    bytes += ERASE_TO_END_OF_LINE;
  } else if (const Fit fit = fit_to_columns(line, *room);
             phase_ == Phase::Completed && fit.bytes < line.size()) {
    // The final line stays whole and wraps. It covers the whole row it
    // starts on, so nothing of the drawings before it is left.
    bytes += line;
  } else {
    // Cut to one row, so that the next carriage return reaches its start.
    // Blanks, not the erase sequence, clear what a longer drawing left: a
    // console that does not interpret the sequence (Wine's) counts its
    // characters as columns, and the row would wrap.
    bytes.append(line, 0, fit.bytes);
    bytes.append(*room - fit.columns, ' ');
  }
  bytes += ending;
  target_.write(bytes);
  drawn_ = true;
}

BarStatus::BarStatus(DrawTarget target, Texts batch, ProgressClock clock)
    : target_(std::move(target)), batch_(std::move(batch)), clock_(std::move(clock)) {}

void BarStatus::phase_started(const PhaseStart& start) {
  unit_ = start.unit;
  began_ = start.began;
  bar_.emplace(start.total, target_, clock_);
  const bool bytes = start.unit == HashingUnit::Bytes;
  bar_->apply_template(bytes ? BYTE_COUNT_TEMPLATE : FILE_COUNT_TEMPLATE);
  if (start.began) {
    bar_->measure_from(*start.began);
    if (start.done >= start.total && start.last_done) bar_->stop_clock_at(*start.last_done);
  }
  bar_->advance_to(start.done);
  bar_->set_text(std::string(bytes ? HASHING_ONE_FILE : batch_.running));
}

void BarStatus::phase_ended(bool completed, std::optional<SteadyTime> ended) {
  if (!completed) {
    bar_.reset();  // the bar's line is erased
    return;
  }
  if (ended) {
    bar_->stop_clock_at(*ended);
    if (began_) last_elapsed_ = *ended - *began_;
  }
  bar_->complete(std::string(unit_ == HashingUnit::Bytes ? ONE_FILE_HASHED : batch_.done));
}

}  // namespace quenvale
