#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "console/listing_line.hpp"
#include "dialogue/progress.hpp"
#include "engine/progress_relay.hpp"
#include "platform/console.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::string_view ERASE = "\x1b[K";

// A clock under the test's control: it moves when told to, and by `step` on
// every reading, so that time passes with the work and never with the machine.
class FakeClock {
 public:
  explicit FakeClock(nanoseconds step = 0ns) : state_(std::make_shared<State>()) {
    state_->step = step.count();
  }
  ProgressClock clock() const {
    return [state = state_] {
      return std::chrono::steady_clock::time_point(nanoseconds(state->now.fetch_add(state->step)));
    };
  }
  void pass(nanoseconds d) { state_->now += d.count(); }
  nanoseconds now() const { return nanoseconds(state_->now.load()); }

 private:
  struct State {
    std::atomic<std::int64_t> now{0};
    std::int64_t step = 0;
  };
  std::shared_ptr<State> state_;
};

// Keeps every write a bar makes; the bar calls it one thread at a time. Its
// width, unknown unless set, may change between draws as a window's would.
struct Screen {
  std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::optional<std::size_t>> width =
      std::make_shared<std::optional<std::size_t>>();
  DrawTarget target() const {
    return {.write = [w = writes](std::string_view bytes) { w->emplace_back(bytes); },
            .columns = [c = width] { return *c; }};
  }
  std::size_t count() const { return writes->size(); }
  const std::string& last() const { return writes->back(); }
};

std::string drawn(std::string_view line) { return "\r" + std::string(line) + std::string(ERASE); }
std::string drawn_final(std::string_view line) { return drawn(line) + "\n"; }

std::string frame(std::size_t step) {
  static constexpr std::string_view FRAMES = "⠁⠁⠉⠙⠚⠒⠂⠂⠒⠲⠴⠤⠄⠄⠤⠠⠠⠤⠦⠖⠒⠐⠐⠒⠓⠋⠉⠈⠈";
  return std::string(FRAMES.substr(step % 29 * 3, 3));
}

TEST(ProgressFormat, ByteSizes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1024.00 KiB"},  // the unit is chosen before rounding
      {1048576, "1.00 MiB"},
      {5ull * (1 << 30) + (1 << 29), "5.50 GiB"},
      {1ull << 40, "1.00 TiB"},
      {1ull << 50, "1.00 PiB"},
      {3ull << 60, "3.00 EiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.00 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(ProgressFormat, ItemRates) {
  struct Case {
    double rate;
    const char* text;
  } cases[] = {
      {0, "0/s"},
      {2, "2/s"},
      {100, "100/s"},  // trimming stops at the decimal point
      {0.5, "0.5/s"},
      {12.25, "12.25/s"},
      {123.45678, "123.4568/s"},
      {0.00004, "0/s"},
      {999, "999/s"},
      {1000, "1,000/s"},
      {1234567.5, "1,234,567.5/s"},
      {1e9, "1,000,000,000/s"},
      {std::nan(""), "0/s"},
      {std::numeric_limits<double>::infinity(), "0/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_per_second(c.rate), c.text) << c.rate;
}

TEST(ProgressFormat, ByteRatesAreCutToWholeBytes) {
  struct Case {
    double rate;
    const char* text;
  } cases[] = {
      {0, "0 B/s"},          {1023.99, "1023 B/s"}, {1536.9, "1.50 KiB/s"}, {1048576, "1.00 MiB/s"},
      {1e30, "16.00 EiB/s"}, {-5, "0 B/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes_per_second(c.rate), c.text) << c.rate;
}

TEST(ProgressFormat, ElapsedPrecise) {
  using std::chrono::days;
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "00:00:00"},
      {999ms, "00:00:00"},
      {67s, "00:01:07"},
      {hours(23) + minutes(59) + seconds(59) + 999ms, "23:59:59"},
      {days(1), "1d 00:00:00"},
      {days(1) + hours(2) + minutes(3) + seconds(4), "1d 02:03:04"},
      {days(12) + seconds(1), "12d 00:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed_precise(c.elapsed), c.text) << c.text;
}

TEST(ConsoleProgress, CompletedLinesOfBothTemplates) {
  using std::chrono::days;
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    std::string_view line_template;
    std::uint64_t length;
    std::vector<std::uint64_t> advances;
    nanoseconds elapsed;
    const char* text;
    const char* line;
  } cases[] = {
      {BYTE_COUNT_TEMPLATE,
       1536,
       {1536},
       1s,
       "Hash finalizado.",
       "  Hash finalizado. [00:00:01] 1.50 KiB/1.50 KiB (1.50 KiB/s)"},
      {BYTE_COUNT_TEMPLATE,
       0,
       {},
       0ns,
       "Hash finalizado.",
       "  Hash finalizado. [00:00:00] 0 B/0 B (0 B/s)"},
      {BYTE_COUNT_TEMPLATE,
       3u << 20,
       {1u << 20, 1u << 20, 1u << 20},
       2s,
       "Hash finalizado.",
       "  Hash finalizado. [00:00:02] 3.00 MiB/3.00 MiB (1.50 MiB/s)"},
      {FILE_COUNT_TEMPLATE,
       7,
       {1, 1, 1, 1, 1, 1, 1},
       2s,
       "Hashes calculados. Gravando arquivos...",
       "  Hashes calculados. Gravando arquivos... [00:00:02] 7/7 (3.5/s)"},
      // Completion fills the bar whatever the advances reached.
      {FILE_COUNT_TEMPLATE,
       10,
       {1, 1, 1, 1},
       4s,
       "Hashes calculados. Gravando arquivos...",
       "  Hashes calculados. Gravando arquivos... [00:00:04] 10/10 (2.5/s)"},
      {FILE_COUNT_TEMPLATE,
       3000000,
       {},
       days(1) + hours(2) + minutes(3) + 4s,
       "x",
       "  x [1d 02:03:04] 3000000/3000000 (31.9884/s)"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Screen screen;
    ConsoleProgress bar(c.length, screen.target(), clock.clock());
    bar.apply_template(c.line_template);
    bar.set_text("Calculando...");
    for (std::uint64_t n : c.advances) bar.advance(n);
    clock.pass(c.elapsed);
    bar.complete(c.text);
    EXPECT_EQ(screen.last(), drawn_final(c.line)) << c.line;
    EXPECT_EQ(bar.position(), c.length);
  }
}

TEST(ConsoleProgress, AppearsAtFirstTextAndLeavesCompletedLine) {
  FakeClock clock;
  Screen screen;
  {
    ConsoleProgress bar(5, screen.target(), clock.clock());
    bar.apply_template(FILE_COUNT_TEMPLATE);
    EXPECT_EQ(screen.count(), 0u);
    bar.set_text("Calculando hashes...");
    ASSERT_EQ(screen.count(), 1u);
    EXPECT_EQ(screen.last(), drawn(frame(0) + " Calculando hashes... [00:00:00] 0/5 (0/s)"));
    clock.pass(1s);
    bar.complete("Pronto.");
    EXPECT_EQ(screen.count(), 2u);
  }
  // Dropping a completed bar leaves its line alone.
  EXPECT_EQ(screen.count(), 2u);
  EXPECT_EQ(screen.last(), drawn_final("  Pronto. [00:00:01] 5/5 (5/s)"));
}

const BarStatus::Texts BATCH_TEXTS{"Calculando hashes...",
                                   "Hashes calculados. Gravando arquivos..."};

// Work that began before its bar: the bar starts from the count already done,
// follows later advances from any thread, and never goes back.
TEST(BarStatus, ABatchsBarStartsFromTheCountAlreadyDone) {
  FakeClock clock;
  Screen screen;
  ProgressRelay relay;
  for (int i = 0; i < 3; ++i) relay.advance(1);
  BarStatus status(screen.target(), BATCH_TEXTS, clock.clock());
  relay.show(status, 10);
  ASSERT_EQ(screen.count(), 1u);
  EXPECT_EQ(screen.last(), drawn(frame(0) + " Calculando hashes... [00:00:00] 3/10 (0/s)"));

  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) workers.emplace_back([&relay] { relay.advance(1); });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(relay.done(), 7u);
  status.phase_advanced(5);  // late, and behind: no step back
  clock.pass(ConsoleProgress::REDRAW_INTERVAL * ConsoleProgress::REDRAW_BURST);
  relay.advance(1);
  EXPECT_TRUE(screen.last().find(" 8/10 (") != std::string::npos) << screen.last();
}

// The bar of a batch tells the time of the hashing: from the first file handed
// over to the last one hashed, whenever the bar itself came. Work that ended
// while the run waited for an answer keeps its own time and rate.
TEST(BarStatus, ABatchsClockIsTheWorks) {
  FakeClock clock;
  Screen screen;
  ProgressRelay relay(clock.clock());
  clock.pass(1s);
  relay.begin();
  clock.pass(500ms);
  relay.advance(1);
  relay.begin();  // the first beginning counts
  clock.pass(1500ms);
  for (int i = 0; i < 3; ++i) relay.advance(1);  // all hashed, at 2 s of work
  clock.pass(7s);                                // the question waits
  BarStatus status(screen.target(), BATCH_TEXTS, clock.clock());
  relay.show(status, 4);
  EXPECT_EQ(screen.last(), drawn(frame(0) + " Calculando hashes... [00:00:02] 4/4 (2/s)"));
  clock.pass(5s);
  relay.end(true);
  EXPECT_EQ(screen.last(),
            drawn_final("  Hashes calculados. Gravando arquivos... [00:00:02] 4/4 (2/s)"));
  EXPECT_EQ(status.last_elapsed(), 2s);
}

TEST(BarStatus, WorkGoingOnUnderTheBarEndsAtItsLastAdvance) {
  FakeClock clock;
  Screen screen;
  ProgressRelay relay(clock.clock());
  relay.begin();
  clock.pass(1s);
  for (int i = 0; i < 3; ++i) relay.advance(1);
  clock.pass(1s);
  BarStatus status(screen.target(), BATCH_TEXTS, clock.clock());
  relay.show(status, 5);
  EXPECT_EQ(screen.last(), drawn(frame(0) + " Calculando hashes... [00:00:02] 3/5 (1.5/s)"));
  clock.pass(2s);
  relay.advance(1);
  EXPECT_TRUE(screen.last().starts_with("\r" + frame(1) + " Calculando hashes... [00:00:04] 4/5 ("))
      << screen.last();
  clock.pass(6s);
  relay.advance(1);
  clock.pass(3s);  // the last file hashed; the main thread comes back later
  relay.end(true);
  EXPECT_EQ(screen.last(),
            drawn_final("  Hashes calculados. Gravando arquivos... [00:00:10] 5/5 (0.5/s)"));
}

// A file alone counts its bytes, in the words both programs use; a phase
// given up erases its line.
TEST(BarStatus, AFileAloneCountsBytesAndAFailedPhaseLeavesNoLine) {
  FakeClock clock;
  Screen screen;
  BarStatus status(screen.target(), BATCH_TEXTS, clock.clock());
  const SteadyTime start = clock.clock()();
  status.phase_started({HashingUnit::Bytes, 2048, 0, start, {}});
  EXPECT_EQ(screen.last(), drawn(frame(0) + " Calculando hash... [00:00:00] 0 B/2.00 KiB (0 B/s)"));
  clock.pass(2s);
  status.phase_advanced(2048);
  status.phase_ended(true, start + 2s);
  EXPECT_EQ(screen.last(),
            drawn_final("  Hash finalizado. [00:00:02] 2.00 KiB/2.00 KiB (1.00 KiB/s)"));
  EXPECT_EQ(status.last_elapsed(), 2s);
  EXPECT_EQ(status.last_total(), 2048u);

  status.phase_started({HashingUnit::Files, 3, 0, {}, {}});
  const std::size_t drawn_before = screen.count();
  status.phase_ended(false, {});
  ASSERT_EQ(screen.count(), drawn_before + 1);
  EXPECT_TRUE(screen.last().starts_with("\r")) << screen.last();
  EXPECT_EQ(screen.last().find("Hashes calculados"), std::string::npos);
}

TEST(ConsoleProgress, EachRedrawingAdvanceMovesSpinnerAndShowsSteadyRate) {
  FakeClock clock;
  Screen screen;
  ConsoleProgress bar(1000, screen.target(), clock.clock());
  bar.apply_template("{spinner}|{pos}|{elapsed_precise}|{per_sec}");
  bar.set_text("");
  for (std::size_t step = 1; step <= 70; ++step) {
    clock.pass(ConsoleProgress::REDRAW_INTERVAL);
    bar.advance(1);
    ASSERT_EQ(screen.count(), step + 1);
    const std::string seconds = (step < 200 ? "0" : "") + std::to_string(step / 20);
    EXPECT_EQ(screen.last(),
              drawn(frame(step) + "|" + std::to_string(step) + "|00:00:" + seconds + "|20/s"));
  }
}

// The number a "{per_sec}" line shows.
double shown_rate(std::string write) {
  std::erase(write, ',');
  return std::stod(write.substr(1));
}

TEST(ConsoleProgress, RateInProgressFollowsRecentSpeedSmoothly) {
  FakeClock clock;
  Screen screen;
  ConsoleProgress bar(1000000, screen.target(), clock.clock());
  bar.apply_template("{per_sec}");
  bar.set_text("");
  auto run = [&](int steps, std::uint64_t per_step) {
    for (int i = 0; i < steps; ++i) {
      clock.pass(100ms);
      bar.advance(per_step);
    }
    return shown_rate(screen.last());
  };
  EXPECT_NEAR(run(200, 1), 10, 0.01);
  // Half a second after the speed rises tenfold the rate has only begun to
  // follow; twenty seconds on, the old speed has faded out.
  const double soon = run(5, 10);
  EXPECT_GT(soon, 15);
  EXPECT_LT(soon, 50);
  EXPECT_NEAR(run(200, 10), 100, 0.5);
}

TEST(ConsoleProgress, BurstBeyondAllowanceIsDroppedNotDelayed) {
  FakeClock clock;
  Screen screen;
  ConsoleProgress bar(100000, screen.target(), clock.clock());
  bar.apply_template(FILE_COUNT_TEMPLATE);
  bar.set_text("t");
  for (int i = 0; i < 10000; ++i) bar.advance(1);
  EXPECT_EQ(screen.count(), static_cast<std::size_t>(ConsoleProgress::REDRAW_BURST));
  // No ticking: time passing alone draws nothing; the next advance shows the
  // counts the dropped redraws would have shown.
  clock.pass(ConsoleProgress::REDRAW_INTERVAL);
  EXPECT_EQ(screen.count(), static_cast<std::size_t>(ConsoleProgress::REDRAW_BURST));
  bar.advance(1);
  ASSERT_EQ(screen.count(), static_cast<std::size_t>(ConsoleProgress::REDRAW_BURST) + 1);
  EXPECT_NE(screen.last().find(" 10001/100000 "), std::string::npos) << screen.last();
  // The limit applies to text changes too, but never to completion.
  bar.set_text("u");
  bar.complete("done");
  EXPECT_EQ(screen.count(), static_cast<std::size_t>(ConsoleProgress::REDRAW_BURST) + 2);
  EXPECT_NE(screen.last().find(" 100000/100000 "), std::string::npos) << screen.last();
}

// The most redraws the limit admits in `elapsed`, the burst included.
std::size_t redraw_bound(nanoseconds elapsed) {
  return static_cast<std::size_t>(ConsoleProgress::REDRAW_BURST +
                                  elapsed / ConsoleProgress::REDRAW_INTERVAL + 1);
}

TEST(ConsoleProgress, RedrawsAverageOnePerInterval) {
  // Every reading of the clock takes a millisecond: 5000 advances span 5 s.
  FakeClock clock(1ms);
  Screen screen;
  ConsoleProgress bar(5000, screen.target(), clock.clock());
  bar.apply_template(FILE_COUNT_TEMPLATE);
  bar.set_text("t");
  for (int i = 0; i < 5000; ++i) bar.advance(1);
  const auto intervals = static_cast<std::size_t>(clock.now() / ConsoleProgress::REDRAW_INTERVAL);
  EXPECT_LE(screen.count(), redraw_bound(clock.now()));
  EXPECT_GE(screen.count(), intervals);
}

TEST(ConsoleProgress, ConcurrentAdvancesAreAllCountedAndLinesStayWhole) {
  constexpr int THREADS = 8;
  constexpr int ADVANCES = 20000;
  constexpr std::uint64_t TOTAL = std::uint64_t{THREADS} * ADVANCES;
  // A slow clock bounds the redraws; a fast one lets nearly every advance ask
  // to draw, so that advancers meet on the drawing lock.
  for (nanoseconds step : {nanoseconds(1us), nanoseconds(ConsoleProgress::REDRAW_INTERVAL)}) {
    FakeClock clock(step);
    Screen screen;
    ConsoleProgress bar(TOTAL, screen.target(), clock.clock());
    bar.apply_template(FILE_COUNT_TEMPLATE);
    bar.set_text("Calculando hashes...");
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
      threads.emplace_back([&bar] {
        for (int i = 0; i < ADVANCES; ++i) bar.advance(1);
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bar.position(), TOTAL);
    EXPECT_LE(screen.count(), std::min<std::size_t>(redraw_bound(clock.now()), TOTAL + 1));
    for (const std::string& write : *screen.writes) {
      ASSERT_TRUE(write.starts_with('\r') && write.ends_with(ERASE)) << write;
      ASSERT_EQ(write.find('\r', 1), std::string::npos) << write;
    }
    bar.complete("Hashes calculados. Gravando arquivos...");
    const std::string counts = " " + std::to_string(TOTAL) + "/" + std::to_string(TOTAL) + " ";
    EXPECT_NE(screen.last().find(counts), std::string::npos) << screen.last();
  }
}

TEST(ConsoleProgress, DroppingUnfinishedBarErasesItsLine) {
  FakeClock clock;
  Screen screen;
  {
    ConsoleProgress bar(10, screen.target(), clock.clock());
    bar.apply_template(FILE_COUNT_TEMPLATE);
    bar.set_text("Calculando hashes...");
    bar.advance(3);
  }
  ASSERT_EQ(screen.count(), 3u);
  EXPECT_EQ(screen.last(), "\r" + std::string(ERASE));

  // A bar that never appeared has no line to erase.
  Screen unseen;
  {
    ConsoleProgress bar(10, unseen.target(), clock.clock());
  }
  EXPECT_EQ(unseen.count(), 0u);
}

// A drawing where the width is known: the text, then blanks to the end of the
// room, which leaves the row's last column free.
std::string row(std::string_view text, std::size_t blanks) {
  return "\r" + std::string(text) + std::string(blanks, ' ');
}

TEST(ConsoleProgress, LineInProgressIsCutToOneRowOfAnyWidth) {
  // Lines of 47 and 52 columns; the spinner, three bytes, takes one.
  struct Case {
    std::string_view line_template;
    std::uint64_t length;
    const char* text;
    std::optional<std::size_t> width;
    std::string drawing;
  } cases[] = {
      {FILE_COUNT_TEMPLATE, 20000, "Calculando hashes...", 30,
       row("⠁ Calculando hashes... [00:00", 0)},
      {FILE_COUNT_TEMPLATE, 20000, "Calculando hashes...", 40,
       row("⠁ Calculando hashes... [00:00:00] 0/200", 0)},
      {FILE_COUNT_TEMPLATE, 20000, "Calculando hashes...", 80,
       row("⠁ Calculando hashes... [00:00:00] 0/20000 (0/s)", 32)},
      {FILE_COUNT_TEMPLATE, 20000, "Calculando hashes...", std::nullopt,
       drawn("⠁ Calculando hashes... [00:00:00] 0/20000 (0/s)")},
      {BYTE_COUNT_TEMPLATE, 1ull << 30, "Calculando hash...", 30,
       row("⠁ Calculando hash... [00:00:0", 0)},
      {BYTE_COUNT_TEMPLATE, 1ull << 30, "Calculando hash...", 40,
       row("⠁ Calculando hash... [00:00:00] 0 B/1.0", 0)},
      {BYTE_COUNT_TEMPLATE, 1ull << 30, "Calculando hash...", 80,
       row("⠁ Calculando hash... [00:00:00] 0 B/1.00 GiB (0 B/s)", 27)},
      {BYTE_COUNT_TEMPLATE, 1ull << 30, "Calculando hash...", std::nullopt,
       drawn("⠁ Calculando hash... [00:00:00] 0 B/1.00 GiB (0 B/s)")},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Screen screen;
    *screen.width = c.width;
    ConsoleProgress bar(c.length, screen.target(), clock.clock());
    bar.apply_template(c.line_template);
    bar.set_text(c.text);
    EXPECT_EQ(screen.last(), c.drawing) << c.text << " at " << c.width.value_or(0);
  }
}

TEST(ConsoleProgress, EachDrawTakesTheWidthOfTheMoment) {
  FakeClock clock;
  Screen screen;
  {
    ConsoleProgress bar(500, screen.target(), clock.clock());
    bar.apply_template("{pos}/{len} {msg}");
    *screen.width = 20;
    bar.set_text("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(screen.last(), row("0/500 abcdefghijklm", 0));
    *screen.width = 12;
    bar.advance(7);
    EXPECT_EQ(screen.last(), row("7/500 abcde", 0));
    // Wider again: the blanks cover whatever a drawing at any narrower width left.
    *screen.width = 60;
    bar.advance(100);
    EXPECT_EQ(screen.last(), row("107/500 abcdefghijklmnopqrstuvwxyz", 25));
    *screen.width = std::nullopt;
    clock.pass(ConsoleProgress::REDRAW_INTERVAL);
    bar.advance(1);
    EXPECT_EQ(screen.last(), drawn("108/500 abcdefghijklmnopqrstuvwxyz"));
    *screen.width = 25;
  }
  // Dropped in progress: the room of the moment is cleared.
  EXPECT_EQ(screen.last(), row("", 24) + "\r");
}

TEST(ConsoleProgress, CutFallsBetweenCharactersCountedAsTheTerminalShowsThem) {
  struct Case {
    const char* text;
    std::size_t width;
    const char* shown;
    std::size_t blanks;
  } cases[] = {
      {"ação", 4, "açã", 0},  // two bytes, one column
      {"ação", 3, "aç", 0},
      {"⠁⠉⠙", 3, "⠁⠉", 0},       // three bytes, one column
      {"日本語", 5, "日本", 0},  // wide: two columns, and never half of one
      {"日本語", 4, "日", 1},
      {"a😀b", 4, "a😀", 0},  // four bytes (on Windows a surrogate pair), two columns
      {"a😀b", 3, "a", 1},
      {"e\u0301te", 2, "e\u0301", 0},  // a combining mark stays with its letter
      {"abc", 1, "", 0},
      {"abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Screen screen;
    *screen.width = c.width;
    ConsoleProgress bar(1, screen.target(), clock.clock());
    bar.apply_template("{msg}");
    bar.set_text(c.text);
    EXPECT_EQ(screen.last(), row(c.shown, c.blanks)) << c.text << " at " << c.width;
  }
}

TEST(ConsoleProgress, CompletedLineIsDrawnWholeAtAnyWidth) {
  const std::string line = "  Hashes calculados. Gravando arquivos... [00:00:02] 7/7 (3.5/s)";
  struct Case {
    std::optional<std::size_t> width;
    std::string drawing;
  } cases[] = {
      {30, "\r" + line + "\n"},  // wraps: nothing redraws it
      {64, "\r" + line + "\n"},  // 64 columns, exactly the width
      {65, row(line, 0) + "\n"}, {80, row(line, 15) + "\n"}, {std::nullopt, drawn_final(line)},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    Screen screen;
    *screen.width = c.width;
    {
      ConsoleProgress bar(7, screen.target(), clock.clock());
      bar.apply_template(FILE_COUNT_TEMPLATE);
      bar.set_text("Calculando hashes...");
      for (int i = 0; i < 7; ++i) bar.advance(1);
      clock.pass(2s);
      bar.complete("Hashes calculados. Gravando arquivos...");
    }
    EXPECT_EQ(screen.last(), c.drawing) << c.width.value_or(0);
  }
}

TEST(ConsoleProgress, HiddenTargetStillCounts) {
  ConsoleProgress bar(10, DrawTarget::hidden());
  bar.apply_template(FILE_COUNT_TEMPLATE);
  bar.set_text("Calculando hashes...");
  bar.advance(4);
  EXPECT_EQ(bar.position(), 4u);
  bar.complete("x");
  EXPECT_EQ(bar.position(), 10u);
}

#ifndef _WIN32
// Standard error moved onto another descriptor for the life of the object.
// (The Windows program reads its standard handles once, so its console is
// tested end to end.)
class StandardErrorOn {
 public:
  explicit StandardErrorOn(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StandardErrorOn() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorOn(const StandardErrorOn&) = delete;
  StandardErrorOn& operator=(const StandardErrorOn&) = delete;

 private:
  int saved_;
};

// A pseudo-terminal whose width the test sets, as a window's would be.
class PseudoTerminal {
 public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios modes{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &modes) == 0) {
      ::cfmakeraw(&modes);  // the bytes as written
      ::tcsetattr(slave_, TCSANOW, &modes);
    }
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool is_open() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void set_width(unsigned short columns) const {
    const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    ::ioctl(slave_, TIOCSWINSZ, &size);
  }
  // What the terminal received, once `count` bytes have come or a few
  // seconds have passed without more.
  std::string received(std::size_t count) const {
    std::string bytes;
    char buffer[4096];
    pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
    while (bytes.size() < count && ::poll(&ready, 1, 5000) == 1) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int master_;
  int slave_ = -1;
};

TEST(ConsoleProgress, StandardErrorDrawsOnlyOnTerminalAtItsWidth) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.is_open()) << std::strerror(errno);
  terminal.set_width(30);
  {
    const StandardErrorOn redirected(terminal.slave());
    FakeClock clock;
    ConsoleProgress bar(20000, DrawTarget::standard_error(), clock.clock());
    bar.apply_template(FILE_COUNT_TEMPLATE);
    bar.set_text("Calculando hashes...");
    terminal.set_width(40);  // the window is resized during the run
    bar.advance(1);
  }
  const std::string expected = row("⠁ Calculando hashes... [00:00", 0) +
                               row("⠁ Calculando hashes... [00:00:00] 1/200", 0) + row("", 39) +
                               "\r";
  EXPECT_EQ(terminal.received(expected.size()), expected);

  // A file: no bar, and no width.
  testing::ScopedTempDir dir;
  const int file = ::open((dir / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0) << std::strerror(errno);
  {
    const StandardErrorOn redirected(file);
    EXPECT_FALSE(platform::stderr_columns().has_value());
    ConsoleProgress bar(3);
    bar.apply_template(FILE_COUNT_TEMPLATE);
    bar.set_text("Calculando hashes...");
    bar.advance(1);
    bar.complete("Hashes calculados. Gravando arquivos...");
  }
  ::close(file);
  EXPECT_EQ(testing::read_file(dir / "stderr"), "");
}
#endif

TEST(ConsoleProgress, UnknownPlaceholdersAndStrayBracesShowAsWritten) {
  FakeClock clock;
  Screen screen;
  ConsoleProgress bar(9, screen.target(), clock.clock());
  bar.apply_template("{wide_bar} {len}} {pos");
  bar.set_text("t");
  EXPECT_EQ(screen.last(), drawn("{wide_bar} 9} {pos"));
}

// What the listing's line draws, written from its own thread and read from
// the test's.
class SharedScreen {
 public:
  DrawTarget target() {
    return {.write =
                [this](std::string_view bytes) {
                  std::lock_guard lock(mutex_);
                  writes_.emplace_back(bytes);
                },
            .columns = {}};
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Whether some write shows `text`, waiting for it as long as a loaded
  // machine may take to run the drawing thread.
  bool shows(std::string_view text) const {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      for (const std::string& write : writes()) {
        if (write.find(text) != std::string::npos) return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

struct CountingObserver final : ListingObserver {
  void files_listed(const platform::PathList& list) override { listed.push_back(list.size()); }
  void files_found(std::size_t found) override { this->found.push_back(found); }
  std::vector<std::size_t> listed, found;
};

TEST(ListingLine, ShowsALastingListingUntilItEndsThenErasesIt) {
  FakeClock clock;
  SharedScreen screen;
  CountingObserver next;
  platform::PathList list;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
    list.push_back(testing::native(name));
  {
    ListingLine line(next, screen.target(), clock.clock());
    line.files_found(3);
    clock.pass(400ms);
    std::this_thread::sleep_for(3 * ListingLine::TICK);
    EXPECT_TRUE(screen.writes().empty());  // not yet half a second
    line.files_listed(list);
    clock.pass(200ms);
    ASSERT_TRUE(screen.shows(" Listando arquivos... encontrados: 7 [00:00:00]"));
    EXPECT_EQ(screen.writes().front(),
              drawn(frame(0) + " Listando arquivos... encontrados: 7 [00:00:00]"));
    line.files_found(9);
    clock.pass(1s);
    EXPECT_TRUE(screen.shows(" Listando arquivos... encontrados: 9 [00:00:01]"));
    line.end();
    EXPECT_EQ(screen.writes().back(), "\r" + std::string(ERASE));
    const std::size_t drawn_before_the_end = screen.writes().size();
    clock.pass(1s);
    std::this_thread::sleep_for(2 * ListingLine::TICK);
    EXPECT_EQ(screen.writes().size(), drawn_before_the_end);
  }
  EXPECT_EQ(next.listed, std::vector<std::size_t>{7});
  EXPECT_EQ(next.found, (std::vector<std::size_t>{3, 9}));
}

TEST(ListingLine, AShortListingOrAHiddenTargetDrawsNothing) {
  FakeClock clock;
  SharedScreen screen;
  CountingObserver next;
  {
    ListingLine line(next, screen.target(), clock.clock());
    clock.pass(ListingLine::SHOW_AFTER - 1ms);
    std::this_thread::sleep_for(3 * ListingLine::TICK);
  }
  {
    ListingLine line(next, DrawTarget::hidden(), clock.clock());
    line.files_found(1);
    clock.pass(10s);
  }
  EXPECT_TRUE(screen.writes().empty());
  EXPECT_EQ(next.found, std::vector<std::size_t>{1});
}

}  // namespace
}  // namespace quenvale
