#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/console.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

#ifndef _WIN32

// A closed standard descriptor is the one the next open gets: a file of the
// run would then take the dialogue or the error report.
TEST(MissingStandardStreams, ClosedDescriptorsGoToTheNullDevice) {
  struct stat null_device{};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(fd);
    const int saved = ::dup(fd);
    ASSERT_GE(saved, 0);
    ::close(fd);
    platform::open_missing_standard_streams();
    struct stat now{};
    const bool open = ::fstat(fd, &now) == 0;
    const int flags = ::fcntl(fd, F_GETFL);
    ::dup2(saved, fd);  // before any check, which may write to this stream
    ::close(saved);
    ASSERT_TRUE(open);
    EXPECT_TRUE(S_ISCHR(now.st_mode));
    EXPECT_EQ(now.st_rdev, null_device.st_rdev);
    EXPECT_EQ(flags & O_ACCMODE, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

#else

// A handle value the parent passed without the handle behind it can be given
// to the next file opened, and writes to the stream would land in that file;
// a missing one is taken the same way. Wine gives a program started with a
// stale value a missing handle, so only this shows the stale kind.
TEST(MissingStandardStreams, StaleOrMissingHandlesGoToTheNullDevice) {
  testing::ScopedTempDir dir;
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    for (const bool stale : {true, false}) {
      SCOPED_TRACE(std::to_string(stream) + (stale ? " stale" : " missing"));
      const HANDLE saved = ::GetStdHandle(stream);
      HANDLE given = nullptr;
      if (stale) {
        given = ::CreateFileW((dir / "closed.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(given, INVALID_HANDLE_VALUE);
        ::CloseHandle(given);
      }
      ::SetStdHandle(stream, given);
      platform::open_missing_standard_streams();
      const HANDLE now = ::GetStdHandle(stream);
      const DWORD type = ::GetFileType(now);
      ::SetStdHandle(stream, saved);
      // A stale value is of no type, and one that a file took is a disk file's.
      EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_CHAR));
      if (type == FILE_TYPE_CHAR) ::CloseHandle(now);
    }
  }
}

#endif

}  // namespace
}  // namespace quenvale
