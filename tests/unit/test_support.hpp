#pragma once
/// Shared fixtures for the unit tests: a scoped temporary directory, small file
/// helpers, and the test for running as an unprivileged user.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quenvale::testing {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it (permissions restored first) when the object goes away.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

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

/// The messages of an error, outermost first, as owned strings to compare.
std::vector<std::string> error_messages(const Error& error);

}  // namespace quenvale::testing

/// Skips a test that needs file permissions to bite.
#define QUENVALE_SKIP_AS_ROOT()                                                          \
  do {                                                                                   \
    if (::quenvale::testing::running_as_root())                                          \
      GTEST_SKIP() << "file permissions do not apply to root; this case runs in the "    \
                      "unprivileged pass (ctest: quenvale_tests_unprivileged)";          \
  } while (false)
