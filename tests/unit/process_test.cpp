#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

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
using testing::ScopedTempDir;
using testing::write_file;

constexpr char DIRECTORY_VARIABLE[] = "QUENVALE_INTERRUPTIONS_TEST_DIRECTORY";

// Each death test runs in a program of its own, which runs the test again from
// its start: its files are in the directory of the test that started it,
// passed down in the environment.
class Interruptions : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* given = std::getenv(DIRECTORY_VARIABLE)) {
      directory_ = given;
      return;
    }
    owned_.emplace();
    directory_ = owned_->path();
    set_variable(directory_.string().c_str());
  }
  void TearDown() override {
    if (owned_) set_variable(nullptr);
  }

  fs::path operator/(const char* name) const { return directory_ / name; }

 private:
  static void set_variable(const char* value) {
#ifdef _WIN32
    (void)::_putenv_s(DIRECTORY_VARIABLE, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      ::unsetenv(DIRECTORY_VARIABLE);
    } else {
      ::setenv(DIRECTORY_VARIABLE, value, 1);
    }
#endif
  }

  std::optional<ScopedTempDir> owned_;
  fs::path directory_;
};

#ifdef _WIN32

const auto ENDED_AS_BY_CTRL_C = ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT));

[[noreturn]] void interrupt() {
  platform::windows::on_console_control(CTRL_C_EVENT);
  std::abort();  // not reached
}

#else

const auto ENDED_AS_BY_CTRL_C = ::testing::KilledBySignal(SIGINT);

void interrupt() {
  platform::handle_interruptions();
  std::raise(SIGINT);
}

#endif

// One file at a time: the newest guard's, and none once it is released,
// whatever became of an older one.
TEST_F(Interruptions, DeleteTheFileOfTheNewestGuardAlone) {
  const fs::path older = *this / "older", newer = *this / "newer";
  for (const bool newer_released : {false, true}) {
    SCOPED_TRACE(newer_released);
    write_file(older, "o");
    write_file(newer, "n");
    EXPECT_EXIT(
        {
          RemovedIfInterrupted first(older);
          RemovedIfInterrupted second(newer);
          first.release();
          if (newer_released) second.release();
          interrupt();
        },
        ENDED_AS_BY_CTRL_C, "");
    EXPECT_TRUE(fs::exists(older));
    EXPECT_EQ(fs::exists(newer), newer_released);
  }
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
