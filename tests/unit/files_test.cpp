#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::NativeString;
using testing::ScopedTempDir;

constexpr auto OPEN_DEADLINE = std::chrono::seconds(30);

// `directory` typed, then `name` as a listing joins it.
struct ListedPath {
  NativeString text;
  std::size_t typed_size;
  platform::PathView view() const { return platform::PathView::terminated(text, typed_size); }
};

ListedPath listed(const NativeString& directory, const NativeString& name) {
  return {directory + platform::SEPARATOR + name, directory.size()};
}

// Opens `path` on another thread, through `opener` when given. An open that
// is still waiting at the deadline fails the test; `release` then lets it go,
// so that the test ends.
template <typename Release>
Result<platform::File> open_read_within_deadline(const platform::PathView& path, Release release,
                                                 platform::FileOpener* opener = nullptr) {
  auto opened = std::async(std::launch::async, [path, opener] {
    return opener != nullptr ? opener->open_read(path) : platform::File::open_read(path);
  });
  if (opened.wait_for(OPEN_DEADLINE) == std::future_status::timeout) {
    ADD_FAILURE() << "the open was still waiting after " << OPEN_DEADLINE.count() << " s";
    release();
  }
  return opened.get();
}

std::string read_all(platform::File& file) {
  std::string content;
  std::array<std::byte, 64> buffer{};
  for (;;) {
    auto n = file.read(buffer);
    if (!n || *n == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

// Asked, the opener says whether the system knew the name (a file just
// written) or had to look it up on its file system (a name never met, here
// one that names nothing, whose open then fails as the whole path's does);
// either way the file is opened as usual. Windows cannot say.
TEST(FileOpener, SaysWhetherTheSystemKnewTheName) {
  ScopedTempDir dir;
  fs::create_directory(dir / "a");
  testing::write_file(dir / "a" / "x", "a/x");
  const NativeString folder = dir.path().native() + platform::SEPARATOR + testing::native("a");
  platform::FileOpener opener;
  platform::FirstRead known = platform::FirstRead::Refused;
  auto file = opener.open_read(listed(folder, testing::native("x")).view(), &known);
  ASSERT_TRUE(file) << file.error().render();
  EXPECT_EQ(read_all(*file), "a/x");
  platform::FirstRead unknown = platform::FirstRead::Refused;
  const ListedPath never = listed(folder, testing::native("never-looked-up"));
  auto missing = opener.open_read(never.view(), &unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().render(), platform::File::open_read(never.view()).error().render());
  if (testing::ON_WINDOWS) {
    EXPECT_EQ(known, platform::FirstRead::NotAsked);
    EXPECT_EQ(unknown, platform::FirstRead::NotAsked);
    return;
  }
  if (known == platform::FirstRead::Refused)
    GTEST_SKIP() << "this kernel cannot open from names it knows alone";
  EXPECT_EQ(known, platform::FirstRead::FromMemory);
  EXPECT_EQ(unknown, platform::FirstRead::FromDevice);
}

#ifndef _WIN32

// Opening the write side lets a blocked open of the read side return.
void release_fifo(const fs::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

// What a listing lists as a file but is something else by the time it is
// opened: a FIFO with no writer (whose plain open would wait for one), a link
// to it, a directory, a device. Each is that file's error, at once.
TEST(OpenRead, ListedPathThatIsNoLongerARegularFileFailsAtOnce) {
  ScopedTempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "to_fifo");
  fs::create_directory(dir / "sub");
  const struct Case {
    NativeString directory, name;
  } cases[] = {{dir.path().native(), "fifo"},
               {dir.path().native(), "to_fifo"},
               {dir.path().native(), "sub"},
               {"/dev", "null"}};
  // The opener of a batch's thread too, holding the folder from the case before.
  platform::FileOpener opener;
  for (const Case& c : cases) {
    for (platform::FileOpener* through : {static_cast<platform::FileOpener*>(nullptr), &opener}) {
      SCOPED_TRACE(c.name + (through != nullptr ? " (opener)" : ""));
      const ListedPath path = listed(c.directory, c.name);
      auto file = open_read_within_deadline(path.view(), [&] { release_fifo(fifo); }, through);
      ASSERT_FALSE(file);
      EXPECT_EQ(testing::error_messages(file.error()),
                (std::vector<std::string>{std::string(platform::NOT_A_REGULAR_FILE)}));
    }
  }
}

// A listed regular file reads as usual, and a path typed whole is opened as
// whatever it names: a FIFO the user named waits for its writer and is read
// to its end, whether opened alone or through a batch thread's opener.
TEST(OpenRead, RegularListedFileAndTypedFifoReadTheirBytes) {
  ScopedTempDir dir;
  testing::write_file(dir / "plain.txt", "plain bytes");
  const ListedPath plain = listed(dir.path().native(), "plain.txt");
  auto file = platform::File::open_read(plain.view());
  ASSERT_TRUE(file) << file.error().render();
  EXPECT_EQ(read_all(*file), "plain bytes");

  platform::FileOpener opener;
  for (platform::FileOpener* through : {static_cast<platform::FileOpener*>(nullptr), &opener}) {
    SCOPED_TRACE(through != nullptr ? "opener" : "alone");
    const fs::path fifo = dir / (through != nullptr ? "typed_fifo_opener" : "typed_fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      (void)::write(fd, "from a pipe", 11);
      ::close(fd);
    });
    auto typed = open_read_within_deadline(fifo, [&] {}, through);
    writer.join();
    ASSERT_TRUE(typed) << typed.error().render();
    EXPECT_EQ(read_all(*typed), "from a pipe");
  }
}

// A thread's opener reads every listed file from its own folder, whatever
// folder it held before, and what it cannot open fails as the whole path's
// open does: a file gone, or its folder made again.
TEST(FileOpener, ReadsEachListedFileFromItsFolderAndFailsAsTheWholePath) {
  ScopedTempDir dir;
  for (const char* folder : {"a", "b"}) {
    fs::create_directory(dir / folder);
    testing::write_file(dir / folder / "x", std::string(folder) + "/x");
  }
  testing::write_file(dir / "a" / "y", "a/y");
  const NativeString root = dir.path().native();
  platform::FileOpener opener;
  for (const char* name : {"a/x", "b/x", "a/x", "a/y", "b/x"}) {
    SCOPED_TRACE(name);
    const ListedPath path = listed(root, name);
    auto file = opener.open_read(path.view());
    ASSERT_TRUE(file) << file.error().render();
    EXPECT_EQ(read_all(*file), name);
  }
  // The opener holds "b" now: a file gone from it fails as the whole path's
  // open fails.
  fs::remove(dir / "b" / "x");
  const ListedPath gone = listed(root, "b/x");
  auto through_opener = opener.open_read(gone.view());
  auto whole = platform::File::open_read(gone.view());
  ASSERT_FALSE(through_opener);
  ASSERT_FALSE(whole);
  EXPECT_EQ(through_opener.error().render(), whole.error().render());
  // A folder held, then removed and made again: the file its path names now.
  ASSERT_TRUE(opener.open_read(listed(root, "a/x").view()));
  fs::remove_all(dir / "a");
  fs::create_directory(dir / "a");
  testing::write_file(dir / "a" / "y", "a/y again");
  auto again = opener.open_read(listed(root, "a/y").view());
  ASSERT_TRUE(again) << again.error().render();
  EXPECT_EQ(read_all(*again), "a/y again");
}

#else

// A named pipe with a client connected or not: a listed name that leads to
// one, or to a device, is that file's error; the same path typed whole is
// opened as the user named it.
TEST(OpenRead, ListedPathToAPipeOrDeviceFailsTypedOneOpens) {
  const NativeString pipe_name = L"quenvale-test-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW((L"\\\\.\\pipe\\" + pipe_name).c_str(),
                                           PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // The device directory typed with its separator, which the system's own
  // form keeps as it is.
  const ListedPath paths[] = {listed(L"\\\\.\\pipe", pipe_name), {L"\\\\.\\NUL", 4}};
  for (const ListedPath& path : paths) {
    SCOPED_TRACE(platform::native_to_utf8(path.text));
    auto file = open_read_within_deadline(path.view(), [] {});
    ASSERT_FALSE(file);
    EXPECT_EQ(testing::error_messages(file.error()),
              (std::vector<std::string>{std::string(platform::NOT_A_REGULAR_FILE)}));
  }
  ::CloseHandle(server);

  auto device = platform::File::open_read(NativeString(L"\\\\.\\NUL"));
  ASSERT_TRUE(device) << device.error().render();
  EXPECT_EQ(read_all(*device), "");
}

#endif

// What is at a path: nothing (an answer), a file, or an error to report.
TEST(FindFile, NothingThereIsAnAnswerOtherFailuresErrors) {
  ScopedTempDir dir;
  testing::write_file(dir / "a.txt", "abc");
  fs::create_directories(dir / "sub");
  for (const fs::path& nothing : {dir / "missing", dir / "missing" / "x", dir / "a.txt" / "x"}) {
    auto found = platform::find_file(nothing);
    ASSERT_TRUE(found) << found.error().render();
    EXPECT_FALSE(*found) << nothing;
  }
  auto file = platform::find_file(dir / "a.txt");
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->kind, platform::FileKind::File);
  EXPECT_EQ((*file)->size, 3u);
  EXPECT_EQ((*platform::find_file(dir / "sub"))->kind, platform::FileKind::Directory);
  if (testing::links_supported()) {
    ASSERT_TRUE(testing::make_link(dir / "gone", dir / "dangling"));
    EXPECT_FALSE(*platform::find_file(dir / "dangling"));
  }
}

TEST(IdentityOf, OneFileHasOneIdentityHoweverReached) {
  ScopedTempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "b.txt", "a");
  const auto a = platform::identity_of(dir / "a.txt");
  ASSERT_TRUE(a) << a.error().render();
  EXPECT_EQ(platform::identity_of(dir / "." / "a.txt"), a);
  EXPECT_NE(platform::identity_of(dir / "b.txt"), a);
  if (testing::links_supported()) {
    ASSERT_TRUE(testing::make_link(dir / "a.txt", dir / "link"));
    EXPECT_EQ(platform::identity_of(dir / "link"), a);
  }
  EXPECT_FALSE(platform::identity_of(dir / "missing"));
}

// Where a name reaches only itself the stored name is the name; where
// names are found without regard to case, it is the folder's spelling.
TEST(StoredName, IsTheFoldersOwnSpelling) {
  ScopedTempDir dir;
  fs::create_directories(dir / "Pasta");
  testing::write_file(dir / "Pasta" / "Nome.TXT", "a");
  EXPECT_EQ(platform::stored_name(dir / "Pasta" / "Nome.TXT"),
            NativeString(testing::native("Nome.TXT")));
  const NativeString typed = testing::native_joined(dir.path(), "pasta/nome.txt");
  const auto spelled =
      platform::stored_spelling(platform::PathView(typed), dir.path().native().size());
  ASSERT_TRUE(spelled) << spelled.error().render();
  EXPECT_EQ(*spelled,
            testing::ON_WINDOWS ? testing::native_joined(dir.path(), "Pasta/Nome.TXT") : typed);
}

// A name taken by anything is left as it is, and no link is followed: a
// report written this way never replaces a file nor writes into a link's
// target, even one that does not exist yet.
TEST(CreateNew, CreatesOnlyAFileThatDidNotExist) {
  ScopedTempDir dir;
  testing::write_file(dir / "taken", "old");
  fs::create_directory(dir / "folder");
  const bool links = testing::links_supported();
  if (links) {
    ASSERT_TRUE(testing::make_link(dir / "taken", dir / "to-file"));
    ASSERT_TRUE(testing::make_link(dir / "not-yet", dir / "to-nothing"));
  }
  for (const char* name : {"taken", "folder", "to-file", "to-nothing"}) {
    if (!links && std::string_view(name).starts_with("to-")) continue;
    auto file = platform::File::create_new(dir / name);
    ASSERT_TRUE(file) << name << ": " << file.error().render();
    EXPECT_FALSE(file->has_value()) << name;
  }
  EXPECT_EQ(testing::read_file(dir / "taken"), "old");
  EXPECT_FALSE(fs::exists(dir / "not-yet"));

  auto fresh = platform::File::create_new(dir / "fresh");
  ASSERT_TRUE(fresh && fresh->has_value());
  ASSERT_TRUE((*fresh)->write_all(std::string_view("new")));
  ASSERT_TRUE((*fresh)->close());
  EXPECT_EQ(testing::read_file(dir / "fresh"), "new");
  auto again = platform::File::create_new(dir / "fresh");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());

  auto nowhere = platform::File::create_new(dir / "no-folder" / "x");
  EXPECT_FALSE(nowhere);
}

}  // namespace
}  // namespace quenvale
