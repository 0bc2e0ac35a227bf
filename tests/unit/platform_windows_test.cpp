// Behaviour of the Windows platform layer that has no POSIX counterpart.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/windows_paths.hpp"
#include "results/result_store.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::NativeString;
using platform::windows::long_path_form;

NativeString current_directory() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
  return buffer;
}

// Wine accepts long paths without the prefix, so only the builder itself can
// show that the prefix is there.
TEST(LongPathForm, IsAbsoluteAndPrefixedForTheSystemCall) {
  testing::ScopedTempDir dir;
  const testing::ScopedWorkingDirectory working_directory(dir.path());
  const NativeString cwd = current_directory();  // "X:\...", no trailing separator
  const NativeString drive = cwd.substr(0, 2);
  struct Case {
    NativeString typed, system;
  } cases[] = {
      {L"a.txt", L"\\\\?\\" + cwd + L"\\a.txt"},
      {L"pasta/sub\\a.txt", L"\\\\?\\" + cwd + L"\\pasta\\sub\\a.txt"},
      {L"pasta\\..\\a.txt", L"\\\\?\\" + cwd + L"\\a.txt"},
      {L"", L"\\\\?\\" + cwd},
      {L".", L"\\\\?\\" + cwd},
      // Relative to the drive's own current directory, which is cwd on its drive.
      {drive + L"pasta", L"\\\\?\\" + cwd + L"\\pasta"},
      {L"C:\\x\\", L"\\\\?\\C:\\x\\"},
      {L"C:/x//y/", L"\\\\?\\C:\\x\\y\\"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"//server/share/x/", L"\\\\?\\UNC\\server\\share\\x\\"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path_form(c.typed), c.system) << platform::native_to_utf8(c.typed);
  }
}

TEST(PathText, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    NativeString native;
    std::string text;
  } cases[] = {
      {L"Versão", "Versão"},
      {L"\xD83D\xDE00.txt", "\xF0\x9F\x98\x80.txt"},  // a pair: one code point
      {L"a\xD800.txt", "a\uFFFD.txt"},
      {L"a\xDC00\xD800", "a\uFFFD\uFFFD"},
      {L"\xD800", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::native_to_utf8(c.native), c.text) << c.text;
}

TEST(TypedPath, DropsOnePairOfQuotesAroundTheWholeAnswer) {
  struct Case {
    std::string answer;
    NativeString native;
  } cases[] = {
      {"\"C:\\Fotos\\capa.jpg\"", L"C:\\Fotos\\capa.jpg"},
      {"\"\"C:\\x\"\"", L"\"C:\\x\""},
      {"\"C:\\x", L"\"C:\\x"},
      {"C:\\x\"", L"C:\\x\""},
      {"\"", L"\""},
      {"\"\"", L""},
      {"'C:\\x'", L"'C:\\x'"},
      {"Relatórios/ação.txt", L"Relatórios/ação.txt"},  // UTF-8, not the ANSI code page
  };
  for (const auto& c : cases) EXPECT_EQ(platform::typed_path(c.answer).native(), c.native) << c.answer;
}

TEST(PathNames, BackslashOrSlashSeparateAndADriveIsNoName) {
  struct Join {
    NativeString directory, name, joined;
  } joins[] = {
      {L"C:\\Fotos", L"a.jpg", L"C:\\Fotos\\a.jpg"},
      {L"C:\\Fotos\\", L"a.jpg", L"C:\\Fotos\\a.jpg"},
      {L"C:/Fotos/", L"a.jpg", L"C:/Fotos/a.jpg"},
      {L"C:", L"a.jpg", L"C:a.jpg"},
      {L"C:\\", L"a.jpg", L"C:\\a.jpg"},
      {L"", L"a.jpg", L"a.jpg"},
  };
  for (const auto& j : joins) {
    NativeString out = j.directory;
    platform::append_entry_name(out, j.name);
    EXPECT_EQ(out, j.joined);
  }
  struct Name {
    NativeString path, name;
  } names[] = {
      {L"C:\\Docs\\nota.pdf", L"nota.pdf"}, {L"C:/Docs/nota.pdf", L"nota.pdf"},
      {L"C:nota.pdf", L"nota.pdf"},         {L"nota.pdf", L"nota.pdf"},
      {L"C:", L""},                         {L"C:\\", L""},
      {L"C:\\Docs\\..", L""},               {L"\\\\server\\share\\", L""},
  };
  for (const auto& n : names) EXPECT_EQ(platform::final_name(n.path), n.name);
  EXPECT_TRUE(platform::is_separator(L'\\'));
  EXPECT_TRUE(platform::is_separator(L'/'));
  EXPECT_FALSE(platform::is_separator(L':'));
}

// A file another program holds open for writing (a log) is still hashed.
TEST(SharingMode, AFileHeldOpenByAnotherWriterIsRead) {
  testing::ScopedTempDir dir;
  const fs::path path = dir / "log.txt";
  testing::write_file(path, "linha\n");
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto file = platform::File::open_read(path);
  ASSERT_TRUE(file) << file.error().render();
  std::string content(16, '\0');
  auto read = file->read(std::as_writable_bytes(std::span(content)));
  ::CloseHandle(writer);
  ASSERT_TRUE(read);
  EXPECT_EQ(content.substr(0, *read), "linha\n");
}

// The temporary store holds its file unshared: a second run's store cannot
// open it and falls back to memory, and the first still deletes it at the end.
TEST(SharingMode, ASecondTemporaryStoreFallsBackToMemory) {
  testing::ScopedTempDir dir;
  const fs::path temp_file = dir / std::string(TEMP_FILE_NAME);
  auto held = platform::File::open_locked_private(temp_file);
  ASSERT_TRUE(held) << held.error().render();
  auto second = platform::File::open_locked_private(temp_file);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), platform::system_error(ERROR_SHARING_VIOLATION).message());

  std::ostringstream out;
  ResultStore store = create_store(StoreKind::Temp, out, dir.path());
  EXPECT_FALSE(store.uses_temp_file());
  EXPECT_NE(out.str().find("Será utilizada a memória RAM."), std::string::npos);

  // Deleted while held, gone once let go.
  EXPECT_TRUE(platform::remove_file(temp_file));
  EXPECT_TRUE(held->close());
  EXPECT_FALSE(fs::exists(temp_file));
}

TEST(FixedNames, ADirectoryAtTheNameIsRefused) {
  testing::ScopedTempDir dir;
  fs::create_directory(dir / "held");
  EXPECT_FALSE(platform::File::create_private(dir / "held"));
  EXPECT_FALSE(platform::File::open_locked_private(dir / "held"));
  EXPECT_TRUE(fs::is_directory(dir / "held"));
}

TEST(FixedNames, ALinkAtTheNameIsNotFollowed) {
  QUENVALE_SKIP_WITHOUT_LINKS();
  testing::ScopedTempDir dir;
  testing::write_file(dir / "victim.txt", "precious");
  ASSERT_TRUE(testing::make_link(dir / "victim.txt", dir / "probe"));
  EXPECT_FALSE(platform::File::create_private(dir / "probe"));
  EXPECT_FALSE(platform::File::open_locked_private(dir / "probe"));
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "precious");
}

TEST(FixedNames, StartEmpty) {
  testing::ScopedTempDir dir;
  testing::write_file(dir / "old", "left by an earlier run");
  auto file = platform::File::open_locked_private(dir / "old");
  ASSERT_TRUE(file) << file.error().render();
  ASSERT_TRUE(file->write_all("new"));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(testing::read_file(dir / "old"), "new");
}

TEST(Listing, AnEmptyDirectoryListsNothingAndAMissingOneFails) {
  testing::ScopedTempDir dir;
  fs::create_directory(dir / "empty");
  auto listing = platform::DirectoryListing::open(dir / "empty");
  ASSERT_TRUE(listing) << listing.error().render();
  auto entry = listing->next();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(*entry);
  EXPECT_FALSE(platform::DirectoryListing::open(dir / "missing"));
  testing::write_file(dir / "file", "");
  EXPECT_FALSE(platform::DirectoryListing::open(dir / "file"));
}

TEST(Listing, IdentityIsTheSameHoweverTheDirectoryIsSpelled) {
  testing::ScopedTempDir dir;
  fs::create_directory(dir / "d");
  auto plain = platform::DirectoryListing::open(dir / "d");
  auto spelled = platform::DirectoryListing::open(dir.path().native() + L"/./d/");
  auto other = platform::DirectoryListing::open(dir.path());
  ASSERT_TRUE(plain && spelled && other);
  EXPECT_EQ(*plain->identity(), *spelled->identity());
  EXPECT_NE(*plain->identity(), *other->identity());
}

TEST(Errors, AreTheSystemTextWithTheWin32Code) {
  const std::string text = platform::system_error(ERROR_FILE_NOT_FOUND).message();
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(TempDirectory, IsAnExistingDirectory) {
  const platform::Path temp = platform::temp_directory();
  ASSERT_FALSE(temp.empty());
  auto info = platform::file_info(temp);
  ASSERT_TRUE(info) << info.error().render();
  EXPECT_EQ(info->kind, platform::FileKind::Directory);
}

}  // namespace
}  // namespace quenvale

#endif  // _WIN32
