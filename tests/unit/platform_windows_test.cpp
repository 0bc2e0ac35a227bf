// Behaviour of the Windows platform layer that has no POSIX counterpart.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/enumeration.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"
#include "platform/windows_paths.hpp"
#include "results/result_store.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using platform::NativeString;
using platform::NativeView;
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
      // Only the exact prefix stands: other spellings of it are resolved.
      {L"//?/C:/x/../y.", L"\\\\?\\C:\\y"},
      {L"\\\\?/C:\\x ", L"\\\\?\\C:\\x"},
      {L"/\\?\\C:\\x.", L"\\\\?\\C:\\x"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path_form(c.typed), c.system) << platform::native_to_utf8(c.typed);
  }
}

// Only the typed part is resolved; the names after it are the listing's own
// and reach the system as they are, whatever the system would make of them
// typed.
TEST(LongPathForm, ResolvesOnlyTheTypedPartAndKeepsListedNamesVerbatim) {
  testing::ScopedTempDir dir;
  const testing::ScopedWorkingDirectory working_directory(dir.path());
  const NativeString cwd = current_directory();
  const NativeString drive = cwd.substr(0, 2);
  struct Case {
    NativeString path;
    std::size_t typed_size;
    NativeString system;
  } cases[] = {
      {L"C:\\d\\x.", 4, L"\\\\?\\C:\\d\\x."},
      {L"C:\\d\\y ", 4, L"\\\\?\\C:\\d\\y "},
      {L"C:\\d\\aux", 4, L"\\\\?\\C:\\d\\aux"},
      {L"C:\\d\\sub.\\con.txt", 4, L"\\\\?\\C:\\d\\sub.\\con.txt"},
      {L"C:\\d\\COM\u00B9\\nul", 4, L"\\\\?\\C:\\d\\COM\u00B9\\nul"},
      {L"C:\\d\\x.", NativeView::npos, L"\\\\?\\C:\\d\\x"},  // typed whole: resolved
      // The typed part resolved as typed: "..", slashes.
      {L"C:/d/x.", 5, L"\\\\?\\C:\\d\\x."},
      {L"C:\\d.\\x.", 5, L"\\\\?\\C:\\d\\x."},
      {L"C:\\d\\..\\e\\x.", 9, L"\\\\?\\C:\\e\\x."},
      {L"C:\\d\\x.", 5, L"\\\\?\\C:\\d\\x."},  // typed with its separator
      {L"pasta\\x.", 5, L"\\\\?\\" + cwd + L"\\pasta\\x."},
      {L"x.", 0, L"\\\\?\\" + cwd + L"\\x."},
      {drive + L"x.", 2, L"\\\\?\\" + cwd + L"\\x."},
      {L"\\\\server\\share\\aux", 14, L"\\\\?\\UNC\\server\\share\\aux"},
      {L"\\\\?\\C:\\d.\\x.", 9, L"\\\\?\\C:\\d.\\x."},
      // Another spelling of the prefix is resolved, then the names follow verbatim.
      {L"//?/C:/d./x.", 9, L"\\\\?\\C:\\d\\x."},
      {L"\\\\?/C:/d/y ", 9, L"\\\\?\\C:\\d\\y "},
      // A typed device form is resolved once, then takes no second resolution.
      {L"\\\\.\\C:\\d\\..\\e\\x.", 13, L"\\\\?\\C:\\e\\x."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path_form(c.path, c.typed_size), c.system)
        << platform::native_to_utf8(c.path) << " typed " << c.typed_size;
  }
  // Past 260 characters at any depth.
  NativeString deep = L"C:\\d";
  NativeString expected = L"\\\\?\\C:\\d";
  for (int level = 0; level < 40; ++level) {
    deep += L"\\nivel" + std::to_wstring(level) + L". ";
    expected += L"\\nivel" + std::to_wstring(level) + L". ";
  }
  EXPECT_EQ(long_path_form(deep, 4), expected);
}

// Entries made and removed through their verbatim names: the C runtime
// beneath std::filesystem would reach the devices and the stripped names.
class VerbatimEntries {
 public:
  explicit VerbatimEntries(const fs::path& directory)
      : raw_(L"\\\\?\\" + directory.native() + L"\\") {}
  VerbatimEntries(const VerbatimEntries&) = delete;
  VerbatimEntries& operator=(const VerbatimEntries&) = delete;
  ~VerbatimEntries() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (!::DeleteFileW(it->c_str())) ::RemoveDirectoryW(it->c_str());
    }
  }

  /// The verbatim path of `relative` ("sub\\name").
  NativeString raw(NativeView relative) const { return raw_ + NativeString(relative); }

  bool make_directory(NativeView relative) {
    if (!::CreateDirectoryW(raw(relative).c_str(), nullptr)) return false;
    made_.push_back(raw(relative));
    return true;
  }
  /// A new file holding `content`.
  bool make_file(NativeView relative, std::string_view content) {
    const HANDLE file =
        ::CreateFileW(raw(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    made_.push_back(raw(relative));
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size();
    ::CloseHandle(file);
    return ok;
  }

 private:
  NativeString raw_;
  std::vector<NativeString> made_;
};

// A typed name that the system would rewrite (trailing dots and spaces
// stripped, a device name taken for the device) is the entry of that exact
// name where its folder holds one, as trees copied from Linux or a NAS do;
// elsewhere it is what the system makes of it, a device typed as such too.
TEST(LongPathForm, ATypedNameTheSystemRewritesIsTheEntryOfThatNameWhereThereIsOne) {
  testing::ScopedTempDir dir;
  VerbatimEntries entries(dir.path());
  for (const NativeView name : {L"x", L"x.", L"y ", L"z", L"aux", L"nul.log", L"con.txt"}) {
    ASSERT_TRUE(entries.make_file(name, "")) << platform::native_to_utf8(name);
  }
  ASSERT_TRUE(entries.make_directory(L"s."));
  const NativeString d = dir.path().native();
  const NativeString verbatim = entries.raw(L"");
  struct Case {
    NativeString typed, system;
  } cases[] = {
      {d + L"\\x.", verbatim + L"x."},
      {d + L"/y ", verbatim + L"y "},
      {d + L"\\aux", verbatim + L"aux"},
      {d + L"\\nul.log", verbatim + L"nul.log"},
      {d + L"\\con.txt", verbatim + L"con.txt"},
      {d + L"\\s.", verbatim + L"s."},
      {d + L"\\s./", verbatim + L"s.\\"},
      {L"//?/" + d + L"/x.", verbatim + L"x."},
      // No entry of that name: the system's reading.
      {d + L"\\z.", verbatim + L"z"},
      {d + L"\\y", verbatim + L"y"},
      {d + L"\\nul", L"\\\\.\\nul"},
      {d + L"\\prn.txt", L"\\\\.\\prn"},
      {L"\\\\.\\aux", L"\\\\.\\aux"},
      {L"\\\\?\\" + d + L"\\y", L"\\\\?\\" + d + L"\\y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path_form(c.typed), c.system) << platform::native_to_utf8(c.typed);
  }
  // Relative to the current directory, and as the typed part of listed paths.
  const testing::ScopedWorkingDirectory working_directory(dir.path());
  EXPECT_EQ(long_path_form(L"x."), verbatim + L"x.");
  EXPECT_EQ(long_path_form(L"aux"), verbatim + L"aux");
  EXPECT_EQ(long_path_form(L"nul"), L"\\\\.\\nul");
  EXPECT_EQ(long_path_form(L"s.\\f.", 2), verbatim + L"s.\\f.");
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
  for (const auto& c : cases)
    EXPECT_EQ(platform::typed_path(c.answer).native(), c.native) << c.answer;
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
      {L"C:\\Docs\\nota.pdf", L"nota.pdf"},
      {L"C:/Docs/nota.pdf", L"nota.pdf"},
      {L"C:nota.pdf", L"nota.pdf"},
      {L"nota.pdf", L"nota.pdf"},
      {L"C:", L""},
      {L"C:\\", L""},
      {L"C:\\Docs\\..", L""},
      {L"\\\\server\\share\\", L""},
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
  const HANDLE writer =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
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
  const auto id = plain->identity();
  ASSERT_TRUE(id) << id.error().render();
  EXPECT_TRUE(id->known());
  EXPECT_EQ(*id, *spelled->identity());
  EXPECT_NE(*id, *other->identity());
  // An ended listing still holds its directory and answers for it.
  plain->close();
  EXPECT_EQ(*plain->identity(), *spelled->identity());
  // The volume is named by its device, as the system's final path gives it.
  EXPECT_TRUE(id->volume_device().starts_with(L"\\Device\\")) << id->final_path.size();
  EXPECT_EQ(id->volume_device(), other->identity()->volume_device());
}

// Names that a typed path could not reach: the system strips trailing dots
// and spaces from what is typed and makes device names into the device. A
// listing returns them as they are, and each is examined and opened as
// itself at every depth.
TEST(ListedNames, AreListedExaminedAndOpenedAsThemselves) {
  testing::ScopedTempDir dir;
  const NativeString directories[] = {L"", L"sub.", L"aux.d", L"sp ", L"sp \\con"};
  const NativeString names[] = {L"x",       L"x.",        L"y ",   L"aux",
                                L"con.txt", L"COM\u00B9", L"nul.", L"lpt9 .log"};
  VerbatimEntries entries(dir.path());
  std::size_t files = 0;
  for (const NativeString& directory : directories) {
    if (!directory.empty()) {
      ASSERT_TRUE(entries.make_directory(directory));
    }
    for (const NativeString& name : names) {
      const NativeString relative = directory.empty() ? name : directory + L"\\" + name;
      ASSERT_TRUE(entries.make_file(relative, platform::native_to_utf8(relative)))
          << platform::native_to_utf8(relative);
      ++files;
    }
  }

  platform::PathList walked;
  ASSERT_TRUE(walk_directory(dir.path(), walked));
  ASSERT_EQ(walked.size(), files);
  auto one_level = list_directory_files(dir.path());
  ASSERT_TRUE(one_level) << one_level.error().render();
  EXPECT_EQ(one_level->size(), std::size(names));
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const platform::PathView path = walked.path(i);
    const std::string relative =
        platform::native_to_utf8(path.native().substr(dir.path().native().size() + 1));
    auto info = platform::file_info(path);
    ASSERT_TRUE(info) << relative << ": " << info.error().render();
    EXPECT_EQ(info->kind, platform::FileKind::File) << relative;
    EXPECT_EQ(info->size, relative.size()) << relative;
    auto file = platform::File::open_read(path);
    ASSERT_TRUE(file) << relative << ": " << file.error().render();
    std::string content(64, '\0');
    auto read = file->read(std::as_writable_bytes(std::span(content)));
    ASSERT_TRUE(read);
    EXPECT_EQ(content.substr(0, *read), relative);
  }
}

// Wine 8 makes no reparse points, so the decision is tested on its own: a
// link to nothing is left out, while a file that a filter serves (a
// deduplicated, tiered or cloud file) and that cannot be reached is an error,
// whatever the error, as for any file.
TEST(ReparsePoints, OnlyLinksAndEntriesNoProgramOpensLeadNowhere) {
  constexpr DWORD CLOUD_FILE_PROVIDER_NOT_RUNNING = 362;  // not in MinGW's headers
  constexpr DWORD LX_SYMLINK = 0xA000001D, LX_FIFO = 0x80000024, LX_CHR = 0x80000025,
                  LX_BLK = 0x80000026;
  const DWORD links[] = {IO_REPARSE_TAG_SYMLINK, IO_REPARSE_TAG_MOUNT_POINT, LX_SYMLINK};
  const DWORD no_files[] = {IO_REPARSE_TAG_APPEXECLINK, IO_REPARSE_TAG_AF_UNIX, LX_FIFO, LX_CHR,
                            LX_BLK};
  const DWORD served[] = {IO_REPARSE_TAG_DEDUP,        IO_REPARSE_TAG_HSM,
                          IO_REPARSE_TAG_HSM2,         IO_REPARSE_TAG_SIS,
                          IO_REPARSE_TAG_WOF,          IO_REPARSE_TAG_CLOUD,
                          IO_REPARSE_TAG_CLOUD_6,      IO_REPARSE_TAG_ONEDRIVE,
                          IO_REPARSE_TAG_STORAGE_SYNC, IO_REPARSE_TAG_DFSR,
                          IO_REPARSE_TAG_NFS,          IO_REPARSE_TAG_WCI,
                          IO_REPARSE_TAG_PROJFS,       0};
  // What a target that is not there gives, and what a target that may well be
  // there but cannot be reached gives: a server, a share or a drive that does
  // not answer, remote links turned off.
  const DWORD nowhere[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_CANT_RESOLVE_FILENAME,
                           ERROR_CANT_ACCESS_FILE, ERROR_DIRECTORY};
  const DWORD unreachable[] = {ERROR_ACCESS_DENIED,
                               ERROR_SHARING_VIOLATION,
                               ERROR_CRC,
                               CLOUD_FILE_PROVIDER_NOT_RUNNING,
                               ERROR_NOT_SUPPORTED,
                               ERROR_BAD_NETPATH,
                               ERROR_BAD_NET_NAME,
                               ERROR_NOT_READY,
                               ERROR_SYMLINK_CLASS_DISABLED};
  using platform::windows::reparse_point_leads_nowhere;
  for (const DWORD tag : links) {
    for (const DWORD error : nowhere)
      EXPECT_TRUE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
    for (const DWORD error : unreachable)
      EXPECT_FALSE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
  }
  for (const DWORD tag : no_files) {
    for (const DWORD error : nowhere)
      EXPECT_TRUE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
    for (const DWORD error : unreachable)
      EXPECT_TRUE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
  }
  for (const DWORD tag : served) {
    for (const DWORD error : nowhere)
      EXPECT_FALSE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
    for (const DWORD error : unreachable)
      EXPECT_FALSE(reparse_point_leads_nowhere(tag, error)) << tag << " " << error;
  }
}

// Wine never answers FileIdInfo with zero, so the choice between the two
// answers is tested on its own.
TEST(DirectoryIdentity, AZeroWideNumberFallsBackToTheIndexAndVolumesCompareAtOneWidth) {
  using platform::windows::directory_identity;
  using platform::windows::FileIdAnswer;
  using platform::windows::FileIndexAnswer;
  int asked = 0;
  const auto index = [&asked](std::uint64_t number) {
    return [&asked, number]() -> Result<FileIndexAnswer> {
      ++asked;
      return FileIndexAnswer{0x89ABCDEF, number};
    };
  };
  // An NTFS directory: the 64-bit serial, the index widened to 128 bits.
  const FileIdAnswer ntfs{0x0123456789ABCDEF, {42, 0}};
  const auto wide = directory_identity(ntfs, index(7), std::nullopt);
  ASSERT_TRUE(wide);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(*wide, *directory_identity(std::nullopt, index(42), std::nullopt));  // the same one
  EXPECT_NE(*wide, *directory_identity(std::nullopt, index(43), std::nullopt));
  EXPECT_EQ(asked, 2);
  const FileIdAnswer refs{0x0123456789ABCDEF, {42, 5}};  // a true 128-bit number
  EXPECT_NE(*directory_identity(refs, index(42), std::nullopt), *wide);

  // Zero is no answer: the index is asked for, and a zero index is no number.
  const FileIdAnswer zero{0x0123456789ABCDEF, {0, 0}};
  const auto retried = directory_identity(zero, index(42), std::nullopt);
  ASSERT_TRUE(retried);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(retried->known());
  EXPECT_EQ(*retried, *wide);
  EXPECT_FALSE(directory_identity(zero, index(0), std::nullopt)->known());

  // A failing index query is the identity's error.
  const auto failed = directory_identity(
      zero,
      []() -> Result<FileIndexAnswer> {
        return std::unexpected(platform::system_error(ERROR_ACCESS_DENIED));
      },
      std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), platform::system_error(ERROR_ACCESS_DENIED));
}

// On a file system that gives no number at all every directory would have the
// same identity, and a walk would take each subfolder for an ancestor; volumes
// cloned with one serial number give their directories the same numbers.
// Neither reaches Wine, which numbers every directory on one volume.
TEST(DirectoryIdentity, TheFinalPathTellsDirectoriesWithoutNumbersAndClonedVolumesApart) {
  using platform::windows::FileIdAnswer;
  using platform::windows::FileIndexAnswer;
  struct Directory {
    std::uint64_t number;  // 0: the file system gives none
    std::uint32_t serial;
    NativeString final_path;  // empty: the system gave none
  };
  const auto identity = [](const Directory& d) {
    const auto id = platform::windows::directory_identity(
        FileIdAnswer{d.serial, {d.number, 0}},
        [&d]() -> Result<FileIndexAnswer> { return FileIndexAnswer{d.serial, d.number}; },
        d.final_path.empty() ? std::nullopt : std::optional(d.final_path));
    EXPECT_TRUE(id);
    return *id;
  };
  const NativeString volume3 = L"\\Device\\HarddiskVolume3", volume4 = L"\\Device\\HarddiskVolume4";
  const NativeString share = L"\\Device\\Mup\\nas\\fotos";
  struct Case {
    const char* what;
    Directory a, b;
    bool same;
  } cases[] = {
      {"no numbers, two folders", {0, 7, volume3 + L"\\d"}, {0, 7, volume3 + L"\\d\\sub"}, false},
      {"no numbers, a link back", {0, 7, volume3 + L"\\d"}, {0, 7, volume3 + L"\\d"}, true},
      {"no numbers, no final path", {0, 7, L""}, {0, 7, L""}, false},
      {"no numbers on a share", {0, 7, share + L"\\2024"}, {0, 7, share + L"\\2024\\jan"}, false},
      {"one number missing", {0, 7, volume3 + L"\\d"}, {42, 7, volume3 + L"\\d"}, true},
      {"cloned roots", {5, 7, volume3 + L"\\"}, {5, 7, volume4 + L"\\"}, false},
      {"cloned folders", {42, 7, volume3 + L"\\d"}, {42, 7, volume4 + L"\\d"}, false},
      {"one folder, two routes", {42, 7, volume3 + L"\\d"}, {42, 7, volume3 + L"\\d"}, true},
      {"renamed under the walk", {42, 7, volume3 + L"\\d"}, {42, 7, volume3 + L"\\e"}, true},
      {"a server by two names",
       {42, 7, share + L"\\x"},
       {42, 7, L"\\Device\\Mup\\nas.lan\\fotos\\x"},
       true},
      {"other serials", {42, 7, volume3 + L"\\d"}, {42, 8, volume3 + L"\\d"}, false},
      {"no final paths", {42, 7, L""}, {42, 7, L""}, true},
      // Outside the device form the whole path stands for the device.
      {"another form", {42, 7, L"\\\\?\\C:\\d"}, {42, 7, L"\\\\?\\D:\\d"}, false},
  };
  for (const Case& c : cases) {
    const platform::DirectoryId a = identity(c.a), b = identity(c.b);
    EXPECT_EQ(a == b, c.same) << c.what;
    EXPECT_EQ(b == a, c.same) << c.what;
  }
  EXPECT_EQ(identity({42, 7, volume3 + L"\\d\\e"}).volume_device(), volume3);
  EXPECT_EQ(identity({42, 7, volume3}).volume_device(), volume3);
}

// Some network redirectors and user-mode file systems have no flush: the
// writes reached them, and only a flush that fails otherwise loses them.
TEST(Flush, AFileSystemWithoutAFlushOfItsOwnIsNoWriteError) {
  testing::ScopedTempDir dir;
  struct RestoreSyncs {
    ~RestoreSyncs() { platform::fail_syncs_after(-1, 0); }
  } restore;
  for (const DWORD error : {ERROR_INVALID_FUNCTION, ERROR_IO_DEVICE, ERROR_NETNAME_DELETED}) {
    auto file = platform::File::create(dir / "f.txt");
    ASSERT_TRUE(file) << file.error().render();
    ASSERT_TRUE(file->write_all("dados"));
    platform::fail_syncs_after(0, static_cast<int>(error));
    const Status synced = file->sync();
    platform::fail_syncs_after(-1, 0);
    if (error == ERROR_INVALID_FUNCTION) {
      EXPECT_TRUE(synced) << synced.error().render();
    } else {
      ASSERT_FALSE(synced) << error;
      EXPECT_EQ(synced.error(), platform::system_error(static_cast<int>(error)));
    }
    EXPECT_TRUE(file->close());
  }
  EXPECT_EQ(testing::read_file(dir / "f.txt"), "dados");
}

// The system's texts on one line with no trailing space, and network codes'
// texts from netmsg.dll.
TEST(Errors, AreOneLineOfTheSystemTextWithTheWin32Code) {
  for (int code = 0; code < 16000; ++code) {
    const std::string text = platform::system_error(code).message();
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    ASSERT_GT(text.size(), suffix.size()) << code;
    ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    ASSERT_NE(text[text.size() - suffix.size() - 1], ' ') << text;
  }
  const HMODULE network = ::LoadLibraryExW(L"netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (network == nullptr) GTEST_SKIP() << "this system has no netmsg.dll (Wine has none)";
  ::FreeLibrary(network);
  for (const int code : {2102, 2250, 2310}) {
    EXPECT_FALSE(platform::system_error(code).message().starts_with("Unknown error")) << code;
  }
}

// Wine delivers no logoff, no shutdown and, without a display, no window
// message (taskkill's WM_CLOSE included), so the effects are tested as the
// system's events and messages would reach them.
TEST(InterruptionEffects, EveryEndEndsTheRunButAnotherUsersLogoff) {
  using platform::windows::control_event_effect;
  using platform::windows::EventEffect;
  using platform::windows::session_message_effect;
  constexpr auto ENDS = EventEffect::EndsRun, IGNORED = EventEffect::Ignored,
                 DEFAULT = EventEffect::NotHandled;
  struct Event {
    DWORD event;
    EventEffect visible, invisible;  // on a visible window station, on another
  } events[] = {
      {CTRL_C_EVENT, ENDS, ENDS},        {CTRL_BREAK_EVENT, ENDS, ENDS},
      {CTRL_CLOSE_EVENT, ENDS, ENDS},    {CTRL_LOGOFF_EVENT, ENDS, IGNORED},
      {CTRL_SHUTDOWN_EVENT, ENDS, ENDS}, {3, DEFAULT, DEFAULT},  // no such event
  };
  for (const Event& e : events) {
    EXPECT_EQ(control_event_effect(e.event, true), e.visible) << e.event;
    EXPECT_EQ(control_event_effect(e.event, false), e.invisible) << e.event;
  }
  struct Message {
    const char* what;
    UINT message;
    WPARAM w_param;
    LPARAM l_param;
    EventEffect visible, invisible;
  } messages[] = {
      {"taskkill without /F", WM_CLOSE, 0, 0, ENDS, ENDS},
      {"shutdown", WM_ENDSESSION, TRUE, 0, ENDS, ENDS},
      {"critical shutdown", WM_ENDSESSION, TRUE, ENDSESSION_CRITICAL, ENDS, ENDS},
      {"logoff", WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF), ENDS, IGNORED},
      {"forced logoff", WM_ENDSESSION, TRUE,
       static_cast<LPARAM>(ENDSESSION_LOGOFF | ENDSESSION_CRITICAL), ENDS, IGNORED},
      {"restart manager", WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, ENDS, ENDS},
      {"session kept", WM_ENDSESSION, FALSE, static_cast<LPARAM>(ENDSESSION_LOGOFF), DEFAULT,
       DEFAULT},
      {"asked to end", WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), DEFAULT,
       DEFAULT},
      {"destroyed", WM_DESTROY, 0, 0, DEFAULT, DEFAULT},
  };
  for (const Message& m : messages) {
    EXPECT_EQ(session_message_effect(m.message, m.w_param, m.l_param, true), m.visible) << m.what;
    EXPECT_EQ(session_message_effect(m.message, m.w_param, m.l_param, false), m.invisible)
        << m.what;
  }
}

// Windows aborts a console read at Ctrl+C (Wine returns it empty), also where
// Ctrl+C is ignored for the process and no handler ends it.
TEST(ConsoleInput, AnEmptyReadIsCtrlCAndAFailedOneTheEnd) {
  using platform::windows::console_read_outcome;
  using platform::windows::ConsoleRead;
  struct Case {
    bool read;
    DWORD units, error;
    ConsoleRead outcome;
  } cases[] = {
      {true, 4, 0, ConsoleRead::Text},
      {true, 0, 0, ConsoleRead::Interrupted},  // Wine
      {false, 0, ERROR_OPERATION_ABORTED, ConsoleRead::Interrupted},
      {false, 0, ERROR_BROKEN_PIPE, ConsoleRead::Ended},
      {false, 0, ERROR_INVALID_HANDLE, ConsoleRead::Ended},
      {false, 3, ERROR_OPERATION_ABORTED, ConsoleRead::Ended},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_read_outcome(c.read, c.units, c.error), c.outcome)
        << c.read << " " << c.units << " " << c.error;
  }
}

TEST(ConsoleOutput, ACharacterDeviceWhoseModeCannotBeReadIsTriedAsAConsoleFirst) {
  using platform::windows::output_route;
  using platform::windows::OutputRoute;
  EXPECT_EQ(output_route(true, FILE_TYPE_CHAR), OutputRoute::Console);
  EXPECT_EQ(output_route(false, FILE_TYPE_CHAR), OutputRoute::ConsoleThenBytes);  // or NUL
  for (const DWORD type : {FILE_TYPE_DISK, FILE_TYPE_PIPE, FILE_TYPE_UNKNOWN}) {
    EXPECT_EQ(output_route(false, type), OutputRoute::Bytes) << type;
  }
}

// Under Wine a console has a window and the station is visible, and a
// program started hidden gets no window at all: the other cases are tested
// as the system would describe them.
TEST(ConsoleOutput, OnlyAVisibleConsoleOfTheProgramsOwnWaitsForEnter) {
  const platform::windows::ConsoleFacts own{true, true, 1, true, false, true};
  EXPECT_TRUE(platform::windows::pauses_before_closing(own));
  struct Case {
    const char* what;
    void (*change)(platform::windows::ConsoleFacts&);
  } cases[] = {
      {"input redirected", [](auto& c) { c.input_is_console = false; }},
      {"output redirected", [](auto& c) { c.output_is_console = false; }},
      {"started from a shell", [](auto& c) { c.attached_processes = 2; }},
      {"CREATE_NO_WINDOW", [](auto& c) { c.has_window = false; }},
      {"a hidden Start-Process", [](auto& c) { c.started_hidden = true; }},
      {"Task Scheduler, logged on or not", [](auto& c) { c.station_visible = false; }},
  };
  for (const Case& c : cases) {
    platform::windows::ConsoleFacts facts = own;
    c.change(facts);
    EXPECT_FALSE(platform::windows::pauses_before_closing(facts)) << c.what;
  }
}

TEST(CommandLine, IsReadAsTheCRuntimeReadsItButForAFoldersTrailingBackslash) {
  struct Case {
    NativeString line;
    std::vector<NativeString> arguments;
  } cases[] = {
      {L"quenvale-verificar.exe", {}},
      {L"\"C:\\Program Files\\q.exe\"  a  b ", {L"a", L"b"}},
      {L"q.exe \"D:\\Backup\\lista.txt\" E:\\Fotos", {L"D:\\Backup\\lista.txt", L"E:\\Fotos"}},
      {L"q \"a b\"c d\te", {L"a bc", L"d", L"e"}},
      {L"q \"\" x", {L"", L"x"}},
      {L"q a\\\\b \\\\server\\share", {L"a\\\\b", L"\\\\server\\share"}},
      {L"q a\\\\\"b c\"", {L"a\\b c"}},  // 2n backslashes: n, and the quote opens
      {L"q \"a\\\"b\"", {L"a\"b"}},      // 2n+1: n and a quote of the text
      {L"q \"a\"\"b\"", {L"a\"b"}},      // "" in a quoted part
      {L"q \"a\\\\\"", {L"a\\"}},        // a trailing backslash written as the runtime wants
      // PowerShell's completion of a folder, last or not.
      {L"q \"C:\\Fotos 2024\\\"", {L"C:\\Fotos 2024\\"}},
      {L"q \"C:\\Fotos 2024\\\" -v", {L"C:\\Fotos 2024\\", L"-v"}},
      {L"q lista.txt \"D:\\Fotos 2024\\\"\t", {L"lista.txt", L"D:\\Fotos 2024\\"}},
      {L"q C:\\x\\\"", {L"C:\\x\\"}},
      {L"q \"C:\\x\\\\\\\"", {L"C:\\x\\\\\\"}},
      {L"q \"\\\\srv\\s\\\" b", {L"\\\\srv\\s\\", L"b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::windows::command_line_arguments(c.line), c.arguments)
        << platform::native_to_utf8(c.line);
  }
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
