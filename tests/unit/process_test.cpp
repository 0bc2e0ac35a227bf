#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_paths.hpp"
#endif

#include "platform/process.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::RemovedIfInterrupted;
using testing::interrupt_as_ctrl_c;
using testing::write_file;

const auto ENDED_AS_BY_CTRL_C = &testing::ended_as_by_ctrl_c;

class Interruptions : public ::testing::Test {
 protected:
  fs::path operator/(const char* name) const { return dir_ / name; }

  testing::InterruptionTestDir dir_;
};

// Every guard alive at the interruption has its file deleted, however many
// there are and whatever became of the others: a released guard's file
// stays, its slot serves a newer guard, a moved guard goes on in its new
// place, and one more than the most that are kept keeps nothing.
TEST_F(Interruptions, DeleteTheFileOfEveryLiveGuard) {
  static_assert(RemovedIfInterrupted::MOST == 4, "the cases below fill every slot");
  const fs::path released = *this / "released", newer = *this / "newer", moved = *this / "moved",
                 third = *this / "third", fourth = *this / "fourth", extra = *this / "extra";
  for (const fs::path& file : {released, newer, moved, third, fourth, extra}) {
    write_file(file, "x");
  }
  // Longer than one system call takes on POSIX: reached in steps.
  std::string long_form = (*this / "").string();
  while (long_form.size() < 5000) long_form += testing::ON_WINDOWS ? ".\\" : "./";
  long_form += "fourth";
  EXPECT_EXIT(
      {
        RemovedIfInterrupted first(released);
        first.release();
        RemovedIfInterrupted second(newer);
        RemovedIfInterrupted before_the_move(moved);
        RemovedIfInterrupted after_the_move(std::move(before_the_move));
        RemovedIfInterrupted third_guard(third);
        RemovedIfInterrupted fourth_guard(testing::native(long_form));
        RemovedIfInterrupted one_too_many(extra);
        interrupt_as_ctrl_c();
      },
      ENDED_AS_BY_CTRL_C, "");
  EXPECT_TRUE(fs::exists(released));
  for (const fs::path& file : {newer, moved, third, fourth}) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(extra));
}

#ifndef _WIN32

// Started to ignore a signal (nohup, a background job of a script), the
// program goes on ignoring it.
TEST_F(Interruptions, SignalIgnoredAtTheStartStaysIgnored) {
  const fs::path kept = *this / "kept";
  write_file(kept, "k");
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        platform::handle_interruptions();
        RemovedIfInterrupted guard(kept);
        std::raise(SIGHUP);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(kept));
}

#else

// Windows ends them all as Ctrl+C: Ctrl+Break, the console window closed,
// logoff and shutdown, which a program linked with USER32 hears of through a
// hidden window's end-of-session message, and taskkill without /F, which
// closes that window. Wine sends none but Ctrl+C (a SIGINT), so the handlers
// are called as the system would call them. A logoff ends the run only where
// it can be the run's own, on a visible window station (as under Wine).
TEST_F(Interruptions, EveryWayTheSystemEndsAConsoleRunEndsItAsCtrlC) {
  const fs::path store = *this / "store";
  using platform::windows::on_console_control;
  using platform::windows::on_session_message;
  const struct Case {
    const char* name;
    void (*end)();
    bool logoff = false;
  } cases[] = {
      {"Ctrl+Break", [] { on_console_control(CTRL_BREAK_EVENT); }},
      {"closing the window", [] { on_console_control(CTRL_CLOSE_EVENT); }},
      {"logoff", [] { on_console_control(CTRL_LOGOFF_EVENT); }, true},
      {"shutdown", [] { on_console_control(CTRL_SHUTDOWN_EVENT); }},
      {"end of session",
       [] { on_session_message(nullptr, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }, true},
      {"taskkill without /F", [] { on_session_message(nullptr, WM_CLOSE, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.logoff && !platform::windows::window_station_visible()) continue;
    write_file(store, "records");
    EXPECT_EXIT(
        {
          RemovedIfInterrupted guard(store);
          c.end();
        },
        ENDED_AS_BY_CTRL_C, "");
    EXPECT_FALSE(fs::exists(store));
  }
  // What does not end a session goes on as before.
  EXPECT_EQ(on_session_message(nullptr, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(on_session_message(nullptr, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
}

#endif

}  // namespace
}  // namespace quenvale
