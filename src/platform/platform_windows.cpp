// Windows implementation of the platform layer.

#include "platform/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <streambuf>
#include <utility>

#include <fmt/format.h>

#include "platform/input_signature.hpp"
#include "platform/windows_paths.hpp"

namespace quenvale {

namespace {

// Unicode conversions of the platform layer. Lone surrogates become U+FFFD.
void append_utf8(std::string& out, std::wstring_view wide) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool paired = c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00) : 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Ill-formed UTF-8 becomes U+FFFD (the system's own substitution).
std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

}  // namespace

namespace {

// The network's codes have their texts in netmsg.dll rather than in the
// system's own table.
constexpr DWORD FIRST_NETWORK_CODE = 2100;
constexpr DWORD LAST_NETWORK_CODE = 2999;

HMODULE network_messages() {
  static const HMODULE module = ::LoadLibraryExW(
      L"netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

// The system's text on one line: the width mask already joins its lines, and
// what line breaks the text spells out become single spaces too.
std::string one_line_utf8(std::wstring_view message) {
  std::wstring line;
  line.reserve(message.size());
  for (const wchar_t c : message) {
    if (c != L'\r' && c != L'\n') {
      line.push_back(c);
    } else if (!line.empty() && line.back() != L' ') {
      line.push_back(L' ');
    }
  }
  while (!line.empty() && line.back() == L' ') line.pop_back();
  std::string utf8;
  append_utf8(utf8, line);
  return utf8;
}

}  // namespace

Error Error::from_os(int error_number) {
  const auto code = static_cast<DWORD>(error_number);
  // No inserts are ever filled in: a text that has some keeps them as written.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  HMODULE source = nullptr;
  if (code >= FIRST_NETWORK_CODE && code <= LAST_NETWORK_CODE) {
    source = network_messages();
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&text),
                                        0, nullptr);
  std::string utf8 = one_line_utf8(std::wstring_view(text, text == nullptr ? 0 : length));
  if (text != nullptr) ::LocalFree(text);
  if (utf8.empty()) utf8 = "Unknown error";
  return Error(fmt::format("{} (os error {})", utf8, error_number));
}

namespace platform {

namespace {

std::unexpected<Error> os_error(DWORD code) {
  return std::unexpected(Error::from_os(static_cast<int>(code)));
}
std::unexpected<Error> os_error() { return os_error(::GetLastError()); }

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Closes a system handle when dropped.
struct ScopedHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit ScopedHandle(HANDLE h) : handle(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) ::CloseHandle(handle);
  }
  bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
  void reset(HANDLE next) {
    if (valid()) ::CloseHandle(handle);
    handle = next;
  }
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool starts_with_prefix(NativeView path, NativeView prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const bool both_separators = is_separator(path[i]) && is_separator(prefix[i]);
    if (!both_separators && path[i] != prefix[i]) return false;
  }
  return true;
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool is_bare_drive(NativeView path) {
  return path.size() == 2 && is_drive_letter(path[0]) && path[1] == L':';
}

// The path the system calls receive. A NUL inside the path would cut it
// short, so such a path names nothing rather than some other file.
Result<NativeString> system_path(PathView path) {
  if (path.native().find(L'\0') != NativeView::npos) return os_error(ERROR_INVALID_NAME);
  auto long_form = windows::long_path_form(path.native(), path.typed_size());
  if (!long_form) return os_error();
  return std::move(*long_form);
}

HANDLE open_handle(const NativeString& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

FileKind kind_of_attributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::File;
}

// Errors after which an entry leads nowhere: a reparse point whose target is
// gone, is of the other kind (a directory link to a file) or is an empty
// drive, links that loop, links of a class the system has turned off, and
// entries that no program can open (app execution aliases, WSL's links and
// sockets).
bool leads_nowhere(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_REPARSE_DATA:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_NOT_READY:
    case ERROR_SYMLINK_CLASS_DISABLED:
      return true;
    default:
      return false;
  }
}

// Opens what `path` leads to, reparse points followed, asking for no access
// to the contents.
HANDLE open_followed(const NativeString& path) {
  return open_handle(path, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS);
}

Result<FileInfo> info_of_open(HANDLE handle) {
  // Devices and pipes have no file information of their own and are no files.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return FileInfo{FileKind::Other, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return os_error();
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return FileInfo{kind_of_attributes(info.dwFileAttributes), size};
}

bool is_device_form(NativeView path) { return starts_with_prefix(path, L"\\\\.\\"); }

// Opens a fixed-name file without following a reparse point at the name and
// refuses anything but a regular file with no other name there, then starts
// it empty.
Result<HANDLE> open_fixed_name(PathView path, DWORD access, DWORD share) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  ScopedHandle handle(open_handle(*system, access, share, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle.valid()) return os_error();
  if (::GetFileType(handle.handle) != FILE_TYPE_DISK) return os_error(ERROR_ACCESS_DENIED);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.handle, &info)) return os_error();
  constexpr DWORD NOT_REGULAR = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & NOT_REGULAR) != 0) return os_error(ERROR_ACCESS_DENIED);
  // A hard link planted at the name would have the run empty the file it
  // shares its contents with.
  if (info.nNumberOfLinks > 1) return os_error(ERROR_ACCESS_DENIED);
  if (!::SetEndOfFile(handle.handle)) return os_error();  // the position is still 0
  return handle.release();
}

}  // namespace

// ---- Long paths ----

namespace windows {

namespace {

// `path` made absolute as the system resolves what is typed: the current
// directory, a drive's own current directory ("C:pasta"), "." and "..", "/"
// as "\", trailing dots and spaces, device names ("aux" is "\\.\aux").
std::optional<NativeString> full_path_name(NativeView path) {
  const NativeString typed(path.empty() ? NativeView(L".") : path);
  NativeString absolute(std::max<std::size_t>(typed.size() + MAX_PATH, 1024), L'\0');
  for (;;) {
    const DWORD needed = ::GetFullPathNameW(typed.c_str(), static_cast<DWORD>(absolute.size()),
                                            absolute.data(), nullptr);
    if (needed == 0) return std::nullopt;
    if (needed < absolute.size()) {
      absolute.resize(needed);
      return absolute;
    }
    absolute.resize(needed);  // `needed` counts the NUL when the buffer was short
  }
}

// The system form of a path typed whole.
std::optional<NativeString> typed_long_form(NativeView path) {
  if (starts_with_prefix(path, L"\\\\?\\") || is_device_form(path)) return NativeString(path);
  auto absolute = full_path_name(path);
  if (!absolute || is_device_form(*absolute)) return absolute;  // "NUL", "CON" and friends
  if (starts_with_prefix(*absolute, L"\\\\")) return L"\\\\?\\UNC\\" + absolute->substr(2);
  return L"\\\\?\\" + *absolute;
}

}  // namespace

std::optional<NativeString> long_path_form(NativeView path, std::size_t typed_size) {
  const NativeView typed = path.substr(0, typed_size);
  NativeView listed = path.substr(typed.size());
  if (listed.empty()) return typed_long_form(typed);
  // The typed part resolved once, a typed "\\.\" path too: the system would
  // otherwise resolve it again, names and all.
  auto base = is_device_form(typed) ? full_path_name(typed) : typed_long_form(typed);
  if (!base) return std::nullopt;
  // Only the "\\?\" form reaches the system unresolved, so the names stay as
  // listed.
  if (is_device_form(*base)) base->replace(0, 4, L"\\\\?\\");
  while (!listed.empty() && is_separator(listed.front())) listed.remove_prefix(1);
  if (!is_separator(base->back())) base->push_back(L'\\');
  base->append(listed);
  return base;
}

bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace windows

// ---- Path text ----

std::string native_to_utf8(NativeView native) {
  std::string text;
  text.reserve(native.size());
  append_utf8(text, native);
  return text;
}

Path typed_path(std::string_view answer) {
  // Explorer's "copy as path" quotes the path; a Windows name cannot hold '"'.
  if (answer.size() >= 2 && answer.front() == '"' && answer.back() == '"') {
    answer = answer.substr(1, answer.size() - 2);
  }
  return Path(utf8_to_wide(answer));
}

bool is_separator(NativeChar c) { return c == L'\\' || c == L'/'; }

bool needs_separator_after(NativeView directory) {
  return !directory.empty() && !is_separator(directory.back()) && !is_bare_drive(directory);
}

NativeView final_name(NativeView path) {
  std::size_t start = 0;
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      start = i;
      break;
    }
  }
  // "C:name" names "name" relative to the drive's current directory.
  if (start == 0 && path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':') start = 2;
  const NativeView name = path.substr(start);
  if (name.empty() || name == L"." || name == L"..") return {};
  return name;
}

// ---- Files ----

Result<File> File::open_read(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  // Shared for everything: a log or a database another program holds open is
  // still hashed.
  const HANDLE handle = open_handle(*system, GENERIC_READ, SHARE_ALL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return os_error();
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<File> File::create(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  const HANDLE handle = open_handle(*system, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return os_error();
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<File> File::create_private(PathView path) {
  // Shared for deletion: the write probe deletes its file while holding it.
  auto handle = open_fixed_name(path, GENERIC_WRITE, SHARE_ALL);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return File(reinterpret_cast<std::intptr_t>(*handle));
}

Result<File> File::open_locked_private(PathView path) {
  // Shared for deletion alone: a second run cannot open the file (a sharing
  // violation sends it to memory), while this run deletes it at the end
  // before letting go of it.
  auto handle = open_fixed_name(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return File(reinterpret_cast<std::intptr_t>(*handle));
}

namespace {
// ReadFile and WriteFile count in DWORDs; larger requests go in pieces.
constexpr std::size_t MAX_TRANSFER = std::size_t{1} << 30;
}  // namespace

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  DWORD n = 0;
  const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), MAX_TRANSFER));
  if (!::ReadFile(as_handle(handle_), buffer.data(), wanted, &n, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return os_error(code);
  }
  return static_cast<std::size_t>(n);
}

Result<std::size_t> File::read_next_chunk(std::span<std::byte> buffer) {
  // FILE_FLAG_SEQUENTIAL_SCAN at the open already has the system read ahead.
  auto n = read(buffer);
  if (n) offset_ += *n;
  return n;
}

Status File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(as_handle(handle_), bytes.data(), wanted, &n, nullptr)) return os_error();
    if (n == 0) return os_error(ERROR_WRITE_FAULT);
    bytes = bytes.subspan(n);
  }
  return {};
}

Status File::rewind() {
  if (!::SetFilePointerEx(as_handle(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return os_error();
  }
  offset_ = 0;
  return {};
}

Status File::close() {
  if (handle_ == INVALID_HANDLE) return {};
  if (!::CloseHandle(as_handle(std::exchange(handle_, INVALID_HANDLE)))) return os_error();
  return {};
}

Result<FileInfo> file_info(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  if (!is_device_form(*system)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(system->c_str(), GetFileExInfoStandard, &data)) return os_error();
    // The attributes of a link are its own; only its target's count.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      const std::uint64_t size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
      return FileInfo{kind_of_attributes(data.dwFileAttributes), size};
    }
  }
  ScopedHandle handle(open_followed(*system));
  if (!handle.valid()) return os_error();
  return info_of_open(handle.handle);
}

Status remove_file(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  if (!::DeleteFileW(system->c_str())) return os_error();
  return {};
}

// ---- Directories ----

struct DirectoryListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  NativeString directory;  // system form, ending in a separator
  WIN32_FIND_DATAW data{};
  bool pending = false;    // `data` holds the first entry, not yet returned
  NativeString entry_path;  // scratch for kind_of
  // The directory itself, held from the reading of its identity on, so that
  // the number cannot pass to another directory while a walk is below it.
  ScopedHandle held{INVALID_HANDLE_VALUE};
  std::optional<DirectoryId> id;

  ~State() { close_listing(); }
  void close_listing() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(std::exchange(find, INVALID_HANDLE_VALUE));
  }

  // Starts listing `system`, a directory's system form: 0, or the system's
  // error code.
  DWORD start(NativeString system) {
    directory = std::move(system);
    if (!is_separator(directory.back())) directory.push_back(L'\\');
    const NativeString pattern = directory + L"*";
    find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find != INVALID_HANDLE_VALUE) {
      pending = true;
      return 0;
    }
    const DWORD code = ::GetLastError();
    // A directory with no entries at all (an empty drive root) lists nothing;
    // a missing directory reports the same code on some systems.
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    const bool is_directory = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return code == ERROR_FILE_NOT_FOUND && is_directory ? 0 : code;
  }
};

namespace {

// Hidden and system both: a directory, or a reparse point to one, that the
// system keeps for itself. The attributes are those of the name itself.
bool kept_by_system(const NativeString& system) {
  constexpr DWORD HIDDEN_SYSTEM = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & HIDDEN_SYSTEM) == HIDDEN_SYSTEM;
}

}  // namespace

Result<DirectoryListing> DirectoryListing::open(PathView directory) {
  auto system = system_path(directory);
  if (!system) return std::unexpected(std::move(system.error()));
  auto state = std::make_unique<State>();
  if (const DWORD code = state->start(std::move(*system)); code != 0) return os_error(code);
  DirectoryListing listing;
  listing.state_ = std::move(state);
  return listing;
}

Result<std::optional<DirectoryListing>> DirectoryListing::open_subdirectory(PathView directory) {
  auto system = system_path(directory);
  if (!system) return std::unexpected(std::move(system.error()));
  auto state = std::make_unique<State>();
  if (const DWORD code = state->start(*system); code != 0) {
    if (code == ERROR_ACCESS_DENIED && kept_by_system(*system)) {
      return std::optional<DirectoryListing>();
    }
    return os_error(code);
  }
  std::optional<DirectoryListing> listing(std::in_place);
  listing->state_ = std::move(state);
  return listing;
}

DirectoryListing::DirectoryListing() = default;
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  State& state = *state_;
  if (state.find == INVALID_HANDLE_VALUE) return std::optional<DirectoryEntry>();
  for (;;) {
    if (!std::exchange(state.pending, false) && !::FindNextFileW(state.find, &state.data)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return std::optional<DirectoryEntry>();
      return os_error(code);
    }
    const NativeView name = state.data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::optional<FileKind> kind;
    // A reparse point's own attributes describe the link, not its target.
    if ((state.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      kind = kind_of_attributes(state.data.dwFileAttributes);
    }
    return std::optional<DirectoryEntry>(DirectoryEntry{name, kind});
  }
}

Result<FileKind> DirectoryListing::kind_of(const DirectoryEntry& entry) {
  if (entry.kind) return *entry.kind;
  State& state = *state_;
  state.entry_path.assign(state.directory);
  state.entry_path.append(entry.name);
  ScopedHandle handle(open_followed(state.entry_path));
  if (!handle.valid()) {
    const DWORD code = ::GetLastError();
    if (leads_nowhere(code)) return FileKind::Dangling;
    return os_error(code);
  }
  auto info = info_of_open(handle.handle);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->kind;
}

namespace {

// The 128-bit number of ReFS and Dev Drive; on file systems without one (FAT)
// the 64-bit index.
Result<DirectoryId> identity_of_open(HANDLE handle) {
  FILE_ID_INFO id_info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id_info, sizeof id_info)) {
    DirectoryId id{id_info.VolumeSerialNumber, {}};
    static_assert(sizeof id_info.FileId.Identifier == sizeof id.number);
    std::memcpy(id.number.data(), id_info.FileId.Identifier, sizeof id.number);
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return os_error();
  return DirectoryId{info.dwVolumeSerialNumber,
                     {(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0}};
}

}  // namespace

Result<DirectoryId> DirectoryListing::identity() {
  State& state = *state_;
  if (state.id) return *state.id;
  // Reparse points followed: a junction is known by the directory it leads to.
  state.held.reset(open_followed(state.directory));
  if (!state.held.valid()) return os_error();
  auto id = identity_of_open(state.held.handle);
  if (!id) return std::unexpected(std::move(id.error()));
  state.id = *id;
  return *id;
}

void DirectoryListing::close() { state_->close_listing(); }

Path temp_directory() {
  // GetTempPath2W (newer systems; missing in Wine 8) gives SYSTEM its own
  // directory; for everyone else it answers as GetTempPathW does.
  using TempPathQuery = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const TempPathQuery query = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel == nullptr ? nullptr : ::GetProcAddress(kernel, "GetTempPath2W");
    return found != nullptr ? reinterpret_cast<TempPathQuery>(reinterpret_cast<void*>(found))
                            : &::GetTempPathW;
  }();
  NativeString buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = query(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return Path();  // the caller then has no temporary directory
    if (length < buffer.size()) {
      buffer.resize(length);
      return Path(std::move(buffer));
    }
    buffer.resize(length + 1);
  }
}

// ---- Console ----

namespace {

BOOL WINAPI on_console_control(DWORD event);

// The three standard handles, whether each is a console, and whether the
// standard error console understands the bar's escape sequence. The console
// is the shell's too: the mode changed for the bar is given back at the end.
struct StandardHandles {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  bool input_is_console = is_console(input);
  bool output_is_console = is_console(output);
  bool error_is_console = is_console(error);
  DWORD error_mode = 0;            // as found
  bool error_mode_changed = false;
  bool error_draws_bar = false;

  StandardHandles() {
    // No "\r\n" from the C runtime either, should anything write through it.
    for (int fd = 0; fd <= 2; ++fd) (void)::_setmode(fd, _O_BINARY);
    if (error_is_console && ::GetConsoleMode(error, &error_mode)) {
      constexpr DWORD BAR_MODE = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
      error_draws_bar = (error_mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
      if (!error_draws_bar) {
        error_mode_changed = ::SetConsoleMode(error, error_mode | BAR_MODE) != 0;
        error_draws_bar = error_mode_changed;
      }
    }
    ::SetConsoleCtrlHandler(&on_console_control, TRUE);
  }

  void restore_console() const {
    if (error_mode_changed) (void)::SetConsoleMode(error, error_mode);
  }

  // GetConsoleMode, not the file type: NUL is a character device too.
  static bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
  }
};

const StandardHandles& standard_handles() {
  static const StandardHandles handles;
  return handles;
}

// Ctrl+C or Ctrl+Break: the run ends at once, as Windows ends a console
// program (with the same status), but without the teardown of static state
// that could fault under running workers, and with the console as found.
[[noreturn]] void end_interrupted() {
  standard_handles().restore_console();
  std::_Exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI on_console_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the system's way
  end_interrupted();
}

// The length of `bytes` without an incomplete UTF-8 sequence at its end, so
// that a character is never split between two console writes.
std::size_t complete_utf8_prefix(std::string_view bytes) {
  std::size_t lead = bytes.size();
  for (int back = 0; back < 3 && lead > 0; ++back) {
    const auto c = static_cast<unsigned char>(bytes[lead - 1]);
    if ((c & 0xC0) != 0x80) break;  // not a continuation byte
    --lead;
  }
  if (lead == 0) return bytes.size();
  const auto c = static_cast<unsigned char>(bytes[lead - 1]);
  const std::size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  const std::size_t present = bytes.size() - (lead - 1);
  return present < expected ? lead - 1 : bytes.size();
}

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_TRANSFER));
    if (!::WriteFile(handle, bytes.data(), wanted, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// UTF-8 to a console as UTF-16, whatever the console's code page.
bool write_console(HANDLE handle, std::string_view bytes) {
  const std::wstring wide = utf8_to_wide(bytes);
  std::wstring_view rest = wide;
  constexpr std::size_t PIECE = 8192;  // older consoles refuse very long writes
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), PIECE);
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD n = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &n, nullptr) || n == 0) {
      return false;
    }
    rest.remove_prefix(n);
  }
  return true;
}

bool write_to(HANDLE handle, bool console, std::string_view bytes) {
  return console ? write_console(handle, bytes) : write_bytes(handle, bytes);
}

// Standard output: buffered; on a console, written out at every line end as
// well, as a terminal's line buffering would.
class OutputBuffer final : public std::streambuf {
 public:
  OutputBuffer(HANDLE handle, bool console) : handle_(handle), console_(console) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~OutputBuffer() override { (void)drain(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize put = std::streambuf::xsputn(s, n);
    if (console_ && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr && !drain()) {
      return 0;
    }
    return put;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  // Writes what the buffer holds, keeping back on a console only an
  // incomplete character for the next write.
  bool drain() {
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t ready = console_ ? complete_utf8_prefix(held) : held.size();
    const bool written = write_to(handle_, console_, held.substr(0, ready));
    const std::size_t kept = held.size() - ready;
    std::memmove(buffer_.data(), held.data() + ready, kept);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(kept));
    return written;
  }

  HANDLE handle_;
  bool console_;
  std::array<char, 8192> buffer_{};
};

// Standard input: bytes as they come when redirected; from a console, lines
// read as UTF-16 and handed on as UTF-8 with "\n" line ends.
class InputBuffer final : public std::streambuf {
 public:
  InputBuffer(HANDLE handle, bool console) : handle_(handle), console_(console) {
    setg(nullptr, nullptr, nullptr);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!(console_ ? fill_from_console() : fill_from_bytes())) return traits_type::eof();
    setg(text_.data(), text_.data(), text_.data() + text_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  bool fill_from_bytes() {
    text_.resize(BYTES_PER_READ);
    DWORD n = 0;
    if (!::ReadFile(handle_, text_.data(), static_cast<DWORD>(text_.size()), &n, nullptr)) n = 0;
    text_.resize(n);
    return n > 0;
  }

  bool fill_from_console() {
    std::array<wchar_t, UNITS_PER_READ> units{};
    std::size_t held = 0;
    if (pending_high_surrogate_ != 0) units[held++] = std::exchange(pending_high_surrogate_, 0);
    DWORD n = 0;
    const bool read = ::ReadConsoleW(handle_, units.data() + held,
                                     static_cast<DWORD>(units.size() - held), &n, nullptr) != 0;
    // Only Ctrl+C (or Ctrl+Break) ends a line read with nothing read, even
    // its line end: Windows says the read was aborted, Wine reports success.
    // The control handler's thread may not have ended the process yet; no
    // question may take that for an empty answer and its default.
    if (n == 0 && (read || ::GetLastError() == ERROR_OPERATION_ABORTED)) end_interrupted();
    if (!read) return false;
    std::wstring_view line(units.data(), held + n);
    // Ctrl+Z at the start of a line is the console's end of input.
    if (line.front() == 0x1A) return false;
    if (line.back() >= 0xD800 && line.back() <= 0xDBFF) {
      pending_high_surrogate_ = line.back();
      line.remove_suffix(1);
    }
    text_.clear();
    append_utf8(text_, line);
    // The console ends a line with "\r\n"; the dialogue expects "\n".
    std::size_t at = 0;
    while ((at = text_.find("\r\n", at)) != std::string::npos) text_.erase(at, 1);
    return !text_.empty() || fill_from_console();
  }

  static constexpr std::size_t BYTES_PER_READ = 4096;
  static constexpr std::size_t UNITS_PER_READ = 4096;
  HANDLE handle_;
  bool console_;
  wchar_t pending_high_surrogate_ = 0;
  std::string text_;
};

}  // namespace

std::ostream& standard_output() {
  static OutputBuffer buffer(standard_handles().output, standard_handles().output_is_console);
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& standard_input() {
  static InputBuffer buffer(standard_handles().input, standard_handles().input_is_console);
  static SignatureSkippingInput start(buffer);
  static std::istream stream(&start);
  return stream;
}

// The bar needs "\r" and "\x1b[K"; a console that cannot take the escape
// sequence gets no bar rather than the sequence as text.
bool stderr_is_terminal() { return standard_handles().error_draws_bar; }

void write_stderr(std::string_view text) {
  const StandardHandles& handles = standard_handles();
  (void)write_to(handles.error, handles.error_is_console, text);
}

bool crypto_has_system_configuration() { return false; }

// ---- Threads ----

// Windows keeps handles in a table that scales with threads already.
void prepare_file_worker_thread() {}

// The pool's static library tears its state down among the static destructors
// while its worker threads may still be running, which can fault after the
// run has ended well. Nothing is left to destroy once the output is flushed.
void end_process(int status) {
  standard_output().flush();
  standard_handles().restore_console();
  std::_Exit(status);
}

// The system's own local time: the C runtime's would follow a TZ variable,
// which shells such as MSYS2's and Cygwin's set in a form it reads as UTC.
std::tm local_time_now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  TIME_ZONE_INFORMATION zone{};
  const DWORD zone_state = ::GetTimeZoneInformation(&zone);
  constexpr int DAYS_BEFORE_MONTH[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int year = now.wYear;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  local.tm_yday = DAYS_BEFORE_MONTH[local.tm_mon] + (leap && local.tm_mon > 1 ? 1 : 0) + now.wDay - 1;
  local.tm_isdst = zone_state == TIME_ZONE_ID_DAYLIGHT ? 1 : 0;
  return local;
}

// ---- Memory ----

SystemMemory::SystemMemory(std::size_t size) : size_(size) {
  if (size == 0) return;
  void* memory = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

SystemMemory::~SystemMemory() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

// ---- Large read buffers (hashing) ----

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  // Whole pages straight from the system, never touched before the first read.
  void* memory = ::VirtualAlloc(nullptr, std::max<std::size_t>(size, 1), MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(memory);
}

ReadBuffer::~ReadBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }

}  // namespace platform
}  // namespace quenvale
