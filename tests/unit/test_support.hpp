#pragma once
/// Shared fixtures for the unit tests: a scoped temporary directory, small file
/// helpers, and the test for running as an unprivileged user.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/paths.hpp"

namespace quenvale::testing {

#ifdef _WIN32
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

/// A fresh directory under the system's temporary directory, removed with
/// everything in it (permissions restored first) when the object goes away.
class ScopedTempDir {
 public:
  ScopedTempDir() : ScopedTempDir(std::filesystem::temp_directory_path()) {}
  /// A directory made in `parent`, which must exist.
  explicit ScopedTempDir(const std::filesystem::path& parent);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// A scoped temporary directory for tests whose death tests end the program as
/// an interruption does. Each such death test runs in a program of its own,
/// which runs the test again from its start ("threadsafe" style, which this
/// sets: the only one on Windows): there this is the directory of the test
/// that started it, passed down in the environment, so that the test sees
/// what the death test left.
class InterruptionTestDir {
 public:
  InterruptionTestDir();
  ~InterruptionTestDir();
  InterruptionTestDir(const InterruptionTestDir&) = delete;
  InterruptionTestDir& operator=(const InterruptionTestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::optional<ScopedTempDir> owned_;
  std::filesystem::path path_;
};

/// Interrupts the program as Ctrl+C does, through the handler that
/// `platform::handle_interruptions` installs: in a death test.
[[noreturn]] void interrupt_as_ctrl_c();
/// Whether a death test's status is that of a program Ctrl+C ended.
bool ended_as_by_ctrl_c(int status);

/// Makes `directory` the working directory until the object goes away.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

/// Root ignores file permissions, so permission tests need another user. They
/// run in the unprivileged pass of the suite (ctest runs it under setpriv).
bool running_as_root();

/// Whether the running test's name holds "AsUser", by which the unprivileged
/// pass selects its tests (tests/run_unprivileged.sh).
bool selected_by_the_unprivileged_pass();

/// The native path of a UTF-8 text (on POSIX the same bytes, so ill-formed
/// UTF-8 stays ill-formed there).
platform::NativeString native(std::string_view utf8);

/// `directory` joined with `relative` ("a/b.txt") as the listing joins names:
/// the directory's text as it is, then the system's separator between names.
platform::NativeString native_joined(const std::filesystem::path& directory,
                                     std::string_view relative);

/// One code unit that makes a name ill-formed: a byte that is no UTF-8 on
/// POSIX, an unpaired surrogate on Windows.
platform::NativeString ill_formed_unit();

/// False where names holding `ill_formed_unit` cannot be created (Wine).
bool can_create_ill_formed_names();

/// The system's text for an error: `posix` as written on POSIX, the text of
/// the Win32 code `windows` on Windows (whose texts depend on its language).
std::string os_text(std::string_view posix, int windows);

/// A device that takes opens but refuses every write as a full disk does
/// (Linux's /dev/full, which Wine reaches through its drive Z:); no value where
/// there is none.
std::optional<std::filesystem::path> full_device();
/// The system's text for the refusal of a write to a full disk.
std::string disk_full_text();

/// True under Wine, where some Windows behaviour cannot be reproduced.
bool under_wine();

/// Makes a symbolic link at `link` to `target` (for a directory target when
/// `directory`). False where the system makes none: Wine 8 reports success
/// and creates nothing.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link,
               bool directory = false);

/// True when `make_link` works here.
bool links_supported();

/// A progress sink that only counts, from any number of threads.
class CountingProgress final : public ProgressSink {
 public:
  void advance(std::uint64_t n) override {
    total_.fetch_add(n, std::memory_order_relaxed);
    calls_.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> calls_{0};
};

/// The local date and time of 3 March 2025, 09:05:07, which stamps names as
/// "20250303_090507".
std::tm march_third_2025();

/// Published digests of the one-byte messages "a", "b" and "c", which the
/// fixtures' small files hold (`using namespace testing::digests;`).
namespace digests {
inline constexpr std::string_view MD5_A = "0cc175b9c0f1b6a831c399e269772661";
inline constexpr std::string_view MD5_B = "92eb5ffee6ae2fec3ad71c777531578f";
inline constexpr std::string_view MD5_C = "4a8a08f09d37b73795649038408b5f33";
inline constexpr std::string_view SHA256_A =
    "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
inline constexpr std::string_view SHA256_B =
    "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";
inline constexpr std::string_view SHA256_C =
    "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6";
inline constexpr std::string_view BLAKE3_A =
    "17762fddd969a453925d65717ac3eea21320b66b54342fde15128d6caf21215f";
inline constexpr std::string_view BLAKE3_B =
    "10e5cf3d3c8a4f9f3468c8cc58eea84892a22fdadbc1acb22410190044c1d553";
}  // namespace digests

/// The messages of an error, outermost first, as owned strings to compare.
std::vector<std::string> error_messages(const Error& error);

/// Scripted standard input and captured standard output for one question.
struct Console {
  explicit Console(std::string input) : in(std::move(input)) {}
  std::istringstream in;
  std::ostringstream out;
};

/// The whole text of a question asked again after each refusal message.
std::string asked_after(std::string_view question, const std::vector<std::string_view>& refusals);

/// The errors of a failed read of an answer, outermost first.
inline constexpr std::string_view READ_FAILED = "Falha ao ler entrada do usuário.";
inline const std::vector<std::string_view> INVALID_UTF8 = {READ_FAILED,
                                                           "stream did not contain valid UTF-8"};
inline const std::vector<std::string_view> INPUT_ENDED = {READ_FAILED, "entrada padrão encerrada"};

}  // namespace quenvale::testing

/// Skips a test that only a POSIX system can run.
#ifdef _WIN32
#define QUENVALE_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << why
#else
#define QUENVALE_SKIP_ON_WINDOWS(why) \
  do {                                \
  } while (false)
#endif

/// Skips a test that needs symbolic links where none can be made.
#define QUENVALE_SKIP_WITHOUT_LINKS()                                                 \
  do {                                                                                \
    if (!::quenvale::testing::links_supported())                                      \
      GTEST_SKIP() << "symbolic links cannot be made here (Wine 8 reports them made " \
                      "and creates nothing)";                                         \
  } while (false)

/// Skips, as root, a test that needs Unix file permissions to bite. Such a test
/// must be named *AsUser*: one named otherwise would be skipped here and never
/// selected by the unprivileged pass, so it fails instead.
#define QUENVALE_SKIP_AS_ROOT()                                                       \
  do {                                                                                \
    QUENVALE_SKIP_ON_WINDOWS("Unix permission bits do not bind there");               \
    if (!::quenvale::testing::selected_by_the_unprivileged_pass())                    \
      FAIL() << "a test that needs an unprivileged user must be named *AsUser*: "     \
                "the unprivileged pass selects it by that name";                      \
    if (::quenvale::testing::running_as_root())                                       \
      GTEST_SKIP() << "file permissions do not apply to root; this case runs in the " \
                      "unprivileged pass (ctest: quenvale_tests_unprivileged)";       \
  } while (false)
