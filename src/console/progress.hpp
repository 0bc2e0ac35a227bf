#pragma once
/// The progress bar of a hashing phase, drawn on standard error.
///
/// The driver creates a bar, applies a template, sets its text, hands it to the
/// hashing code and completes it. `advance` is safe from any number of threads
/// at once and takes no lock unless it redraws; every other operation belongs
/// to the thread that owns the bar. Dropping a bar that is still in progress
/// erases its line. Nothing is drawn when the target is not a terminal.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
  std::function<void(std::string_view)> write;
};

class ConsoleProgress {
 public:
  explicit ConsoleProgress(std::uint64_t length, DrawTarget target = DrawTarget::standard_error());
  ~ConsoleProgress();
  ConsoleProgress(const ConsoleProgress&) = delete;
  ConsoleProgress& operator=(const ConsoleProgress&) = delete;

  void apply_template(std::string_view line_template);
  void set_text(std::string text);
  /// Thread-safe.
  void advance(std::uint64_t n);
  void complete(std::string text);

  std::uint64_t length() const { return length_; }
  std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }

 private:
  // Implementation-defined state; see progress.cpp.
  struct State;
  std::uint64_t length_;
  std::atomic<std::uint64_t> position_{0};
  std::unique_ptr<State> state_;
};

}  // namespace quenvale
