/*
 * Gives the tests throwaway directories, file helpers, simulated interruptions and answers about
 * what the platform can do. The scoped types change something outside themselves in the
 * constructor (a directory on disk, an environment variable, the working directory) and undo it in
 * the destructor. Functions that depend on the system have a Windows and a POSIX definition,
 * chosen at compile time, so callers need no conditions of their own. Expected texts are built
 * here too, so that tests compare against the wording of the system they run on.
 */
#include "test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows_paths.hpp"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/system_error.hpp"

namespace quenvale::testing {

namespace fs = std::filesystem;

// Draws names until create_directory makes a new one, so two tests running at once cannot share a
// directory. A real error, such as a missing parent, throws and so ends the loop.
ScopedTempDir::ScopedTempDir(const fs::path& parent) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    const fs::path candidate =
        parent / ("quenvale-test-" + std::to_string(random() % 1'000'000'000));
    // create_directory reports an existing directory as false, not as an error.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

// Every call takes an error code, because an exception leaving a destructor would end the program.
ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // Tests make directories unreadable; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Both tests are needed: is_directory follows links, and so does permissions, which would
    // otherwise change a directory outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The iterator visits what is below the root but not the root itself, which a test may have
  // closed as well.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  // A second pass reaches directories that were unreadable during the first.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_symlink(error)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
      }
    }
    error.clear();
  }
  fs::remove_all(path_, error);
  // Trees with paths beyond the system's limit defeat remove_all; rm walks
  // them relative to each directory.
#ifndef _WIN32
  if (error) (void)std::system(("rm -rf -- '" + path_.native() + "'").c_str());
#endif
}

namespace {
// Carries the directory's path from the test process to the child that a death test starts.
constexpr char INTERRUPTION_DIRECTORY_VARIABLE[] = "QUENVALE_INTERRUPTION_TEST_DIRECTORY";

// Null removes the variable. On Windows an empty value does the same.
void set_interruption_directory(const char* value) {
#ifdef _WIN32
  (void)::_putenv_s(INTERRUPTION_DIRECTORY_VARIABLE, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    ::unsetenv(INTERRUPTION_DIRECTORY_VARIABLE);
  } else {
    ::setenv(INTERRUPTION_DIRECTORY_VARIABLE, value, 1);
  }
#endif
}
}  // namespace

// In the "threadsafe" style the child runs the test again from its start, this constructor
// included. It finds the variable set and uses the parent's directory, so the parent can inspect
// what the child left. `owned_` stays empty there, and the child removes nothing.
InterruptionTestDir::InterruptionTestDir() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (const char* given = std::getenv(INTERRUPTION_DIRECTORY_VARIABLE); given && *given) {
    path_ = given;
    return;
  }
  owned_.emplace();
  path_ = owned_->path();
  set_interruption_directory(path_.string().c_str());
}

// Only the process that made the directory clears the variable. This body runs before `owned_` is
// destroyed, so the variable never names a directory already removed, which the next test would
// adopt.
InterruptionTestDir::~InterruptionTestDir() {
  if (owned_) set_interruption_directory(nullptr);
}

#ifdef _WIN32
// Calls the handler directly, as the system would on Ctrl+C. Were it to return, abort would give a
// status that ended_as_by_ctrl_c refuses.
void interrupt_as_ctrl_c() {
  platform::windows::on_console_control(CTRL_C_EVENT);
  std::abort();  // not reached
}

bool ended_as_by_ctrl_c(int status) {
  return ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT))(status);
}
#else
void interrupt_as_ctrl_c() {
  platform::handle_interruptions();
  std::raise(SIGINT);
  std::abort();  // not reached: the signal ends the program as the handler returns
}

// True only if the signal itself ended the process; an ordinary exit with code 130 does not count.
bool ended_as_by_ctrl_c(int status) { return ::testing::KilledBySignal(SIGINT)(status); }
#endif

// The working directory belongs to the whole process, so the old one is saved before the change.
// If the change throws, there is nothing to restore.
ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& directory)
    : previous_(fs::current_path()) {
  fs::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code error;
  fs::current_path(previous_, error);
}

// Binary mode keeps "\n" as one byte on Windows, and the length comes from the view, so null bytes
// are written too.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#ifdef _WIN32
bool running_as_root() { return false; }
bool can_create_ill_formed_names() { return !under_wine(); }
#else
// Root passes permission checks, so tests that rely on an unreadable file need to know.
bool running_as_root() { return ::geteuid() == 0; }
bool can_create_ill_formed_names() { return true; }
#endif

// Goes by the name alone: "AsUser" anywhere in "Suite.Test" selects it. Outside a running test the
// answer is false.
bool selected_by_the_unprivileged_pass() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return false;
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  return name.find("AsUser") != std::string::npos;
}

// Windows words its messages by system language, so there the text is rendered from the error
// code; elsewhere the literal is used.
std::string os_text(std::string_view posix, int windows) {
  return ON_WINDOWS ? platform::system_error(windows).render() : std::string(posix);
}

#ifdef _WIN32
std::optional<fs::path> full_device() {
  // Wine's drive Z: is the host's root; it reports no attributes for a device,
  // so only an open shows that it is there.
  const fs::path device = L"Z:\\dev\\full";
  if (!under_wine()) return std::nullopt;
  const HANDLE handle =
      ::CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  ::CloseHandle(handle);
  return device;
}
#else
// Every write to this Linux device fails for lack of space; systems without it give nullopt.
std::optional<fs::path> full_device() {
  std::error_code error;
  if (!fs::exists("/dev/full", error)) return std::nullopt;
  return fs::path("/dev/full");
}
#endif

// 28 and 112 are the two systems' codes for the same condition.
std::string disk_full_text() { return os_text("No space left on device (os error 28)", 112); }

#ifdef _WIN32
bool under_wine() { return platform::windows::running_under_wine(); }

bool make_link(const fs::path& target, const fs::path& link, bool directory) {
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  // A successful call is not enough: the new entry must carry the reparse attribute that marks a
  // link.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
#else
bool under_wine() { return false; }

bool make_link(const fs::path& target, const fs::path& link, bool directory) {
  if (directory) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
  return true;
}
#endif

// Tried once per process, by making a link, and remembered. The relative target resolves against
// the link's own directory.
bool links_supported() {
  static const bool supported = [] {
    ScopedTempDir dir;
    write_file(dir / "target", "");
    return make_link("target", dir / "link");
  }();
  return supported;
}

// A lone surrogate on Windows, a byte that never occurs in UTF-8 elsewhere.
platform::NativeString ill_formed_unit() {
  return platform::NativeString(1, static_cast<platform::NativeChar>(ON_WINDOWS ? 0xD800 : 0xFF));
}

// Passing through char8_t makes the path convert from UTF-8 on Windows, not from the active code
// page.
platform::NativeString native(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end())).native();
}

// Only the part after the directory's own text is changed: on Windows "a/b" is appended as "a\b",
// while the directory keeps its separators.
platform::NativeString native_joined(const fs::path& directory, std::string_view relative) {
  platform::NativeString joined = directory.native();
  platform::append_entry_name(joined, native(relative));
  // The walk joins with the system's separator at every level.
  std::replace(joined.begin() + static_cast<std::ptrdiff_t>(directory.native().size()),
               joined.end(), platform::NativeChar('/'), platform::SEPARATOR);
  return joined;
}

std::vector<std::string> error_messages(const Error& error) {
  std::vector<std::string> messages;
  for (auto message : error.messages()) messages.emplace_back(message);
  return messages;
}

// tm_year counts from 1900 and tm_mon from zero, so 2 is March. Fields not set here, the weekday
// among them, stay zero.
std::tm march_third_2025() {
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 3;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  return local;
}

// The question appears once more than there are refusals: Q with R1 and R2 gives Q R1 Q R2 Q.
std::string asked_after(std::string_view question, const std::vector<std::string_view>& refusals) {
  std::string text(question);
  for (const auto refusal : refusals) {
    text += refusal;
    text += question;
  }
  return text;
}

}  // namespace quenvale::testing
