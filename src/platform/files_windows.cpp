// Windows files and directory listings.

#include "platform/files.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "platform/windows_paths.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace {

using windows::is_device_form;
using windows::MAX_TRANSFER;
using windows::os_error;
using windows::ScopedHandle;

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// Errors after which a link leads nowhere: its target is gone or is of the
// other kind (a directory link to a file), the links loop, or the system
// cannot follow it (WSL's links). A server, a share or a drive that does not
// answer, and remote links turned off (ERROR_SYMLINK_CLASS_DISABLED, the
// default for remote-to-remote links), say nothing of whether the target is
// there: those are the entry's errors.
bool link_leads_nowhere(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_REPARSE_DATA:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_CANT_ACCESS_FILE: return true;
    default: return false;
  }
}

// WSL's own kinds, which the system's headers do not all name.
constexpr DWORD TAG_LX_SYMLINK = 0xA000001D;
constexpr DWORD TAG_LX_FIFO = 0x80000024;
constexpr DWORD TAG_LX_CHR = 0x80000025;
constexpr DWORD TAG_LX_BLK = 0x80000026;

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
  constexpr DWORD NOT_REGULAR =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & NOT_REGULAR) != 0) return os_error(ERROR_ACCESS_DENIED);
  // A hard link planted at the name would have the run empty the file it
  // shares its contents with.
  if (info.nNumberOfLinks > 1) return os_error(ERROR_ACCESS_DENIED);
  if (!::SetEndOfFile(handle.handle)) return os_error();  // the position is still 0
  return handle.release();
}

}  // namespace

FileOpener::~FileOpener() = default;

// Each file by its whole path, as `File::open_read` opens it; the system has
// no open from memory alone.
Result<File> FileOpener::open_read(PathView path, FirstRead* first) {
  if (first != nullptr) *first = FirstRead::NotAsked;
  return File::open_read(path);
}

Result<File> File::open_read(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  // Shared for everything: a log or a database another program holds open is
  // still hashed.
  ScopedHandle handle(open_handle(*system, GENERIC_READ, SHARE_ALL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!handle.valid()) return os_error();
  // A listed name leads to anything but a file only through a reparse point
  // (or, under Wine, as a Unix FIFO), and a pipe's read, a console's or a
  // port's would wait for a writer. A path typed whole is what the user named.
  const bool listed = path.typed_size() < path.native().size();
  if (listed && ::GetFileType(handle.handle) != FILE_TYPE_DISK) {
    return std::unexpected(Error(std::string(NOT_A_REGULAR_FILE)));
  }
  return File(reinterpret_cast<std::intptr_t>(handle.release()));
}

Result<File> File::create(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  const HANDLE handle = open_handle(*system, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return os_error();
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<std::optional<File>> File::create_new(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  // CREATE_NEW fails on any name that exists, a reparse point too.
  const HANDLE handle = open_handle(*system, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle != INVALID_HANDLE_VALUE) {
    return std::optional<File>(File(reinterpret_cast<std::intptr_t>(handle)));
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  // A directory of that name is refused as no access: the name is taken all the same.
  if (code == ERROR_ACCESS_DENIED &&
      ::GetFileAttributesW(system->c_str()) != INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  return os_error(code);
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

Result<std::size_t> File::read_next_chunk(std::span<std::byte> buffer, FirstRead* /*first*/) {
  // FILE_FLAG_SEQUENTIAL_SCAN at the open already has the system read ahead.
  // Windows cannot tell a read from memory from one that waits for the device.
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

Status File::sync() {
  DWORD code = static_cast<DWORD>(detail::planned_syncs.next());
  if (code == NO_ERROR) {
    // A console or a pipe in place of the file has nothing to keep.
    if (::GetFileType(as_handle(handle_)) != FILE_TYPE_DISK) return {};
    if (!::FlushFileBuffers(as_handle(handle_))) code = ::GetLastError();
  }
  if (code == NO_ERROR || windows::flush_unsupported(code)) return {};
  return os_error(code);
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
  const int planned = detail::planned_closes.next();
  if (!::CloseHandle(as_handle(std::exchange(handle_, INVALID_HANDLE)))) return os_error();
  if (planned != 0) return os_error(static_cast<DWORD>(planned));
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

namespace {

// Where nothing at a path is an answer: the name, or a folder on its way, is
// not there (a link to nothing among them).
bool names_nothing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace

Result<std::optional<FileInfo>> find_file(PathView path) {
  auto info = file_info(path);
  if (info) return std::optional<FileInfo>(*info);
  // file_info's last call set the code; reading it again asks the system anew.
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  const DWORD attributes = ::GetFileAttributesW(system->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (names_nothing(::GetLastError())) return std::optional<FileInfo>();
    return std::unexpected(std::move(info.error()));
  }
  // A link: its target is what is missing or not.
  ScopedHandle handle(open_followed(*system));
  if (!handle.valid() && names_nothing(::GetLastError())) return std::optional<FileInfo>();
  return std::unexpected(std::move(info.error()));
}

Result<NativeString> stored_name(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileExW(system->c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return os_error();
  ::FindClose(find);
  return NativeString(data.cFileName);
}

Result<NativeString> stored_spelling(PathView path, std::size_t from) {
  const NativeView text = path.native();
  NativeString spelled(text.substr(0, std::min(from, text.size())));
  std::size_t at = spelled.size();
  while (at < text.size()) {
    if (is_separator(text[at])) {
      spelled.push_back(text[at++]);
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const NativeView name = text.substr(at, end - at);
    if (name == L"." || name == L"..") {
      spelled.append(name);
    } else {
      const NativeString prefix = spelled + NativeString(name);
      auto stored = stored_name(PathView(prefix));
      if (!stored) return std::unexpected(std::move(stored.error()));
      spelled.append(*stored);
    }
    at = end;
  }
  return spelled;
}

// The system reads ahead within a file opened for a sequential scan, and
// takes no hint for a file not yet opened.
void prefetch_file(PathView /*path*/, std::uint64_t /*bytes*/) {}

std::uint64_t read_ahead_room() { return 0; }

Status remove_file(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  if (!::DeleteFileW(system->c_str())) return os_error();
  return {};
}

struct DirectoryListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  NativeString directory;  // system form, ending in a separator
  WIN32_FIND_DATAW data{};
  bool pending = false;     // `data` holds the first entry, not yet returned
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
    const bool is_directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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
    // Only reparse points come here; `entry` is the one `data` holds, whose
    // reserved field carries its tag.
    if (windows::reparse_point_leads_nowhere(state.data.dwReserved0, code)) {
      return FileKind::Dangling;
    }
    return os_error(code);
  }
  auto info = info_of_open(handle.handle);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->kind;
}

namespace {

// The final path of an open file in one form of GetFinalPathNameByHandleW;
// no value when the system cannot tell.
std::optional<NativeString> final_path_of_open(HANDLE handle, DWORD form) {
  NativeString path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), form);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);  // the size it needs, its terminating NUL included
  }
}

// The 128-bit number of ReFS and Dev Drive; on file systems without one (FAT)
// the 64-bit index. The final path in the device form, which names the volume
// by its device, whatever its serial number.
Result<DirectoryId> identity_of_open(HANDLE handle) {
  std::optional<windows::FileIdAnswer> wide;
  FILE_ID_INFO id_info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id_info, sizeof id_info)) {
    wide.emplace().volume_serial = id_info.VolumeSerialNumber;
    static_assert(sizeof id_info.FileId.Identifier == sizeof wide->number);
    std::memcpy(wide->number.data(), id_info.FileId.Identifier, sizeof wide->number);
  }
  const auto ask_index = [handle]() -> Result<windows::FileIndexAnswer> {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return os_error();
    return windows::FileIndexAnswer{
        info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  };
  return windows::directory_identity(wide, ask_index, final_path_of_open(handle, VOLUME_NAME_NT));
}

}  // namespace

namespace windows {

bool reparse_point_leads_nowhere(std::uint32_t tag, std::uint32_t error) {
  switch (tag) {
    case IO_REPARSE_TAG_SYMLINK:
    case IO_REPARSE_TAG_MOUNT_POINT:
    case TAG_LX_SYMLINK: return link_leads_nowhere(error);
    case IO_REPARSE_TAG_APPEXECLINK:
    case IO_REPARSE_TAG_AF_UNIX:
    case TAG_LX_FIFO:
    case TAG_LX_CHR:
    case TAG_LX_BLK: return true;
    default: return false;
  }
}

Result<DirectoryId> directory_identity(const std::optional<FileIdAnswer>& wide,
                                       const std::function<Result<FileIndexAnswer>()>& ask_index,
                                       std::optional<NativeString> final_path) {
  DirectoryId id;
  if (wide && (wide->number[0] != 0 || wide->number[1] != 0)) {
    // The 64-bit serial's low half is the one the index's answer gives.
    id.volume = static_cast<std::uint32_t>(wide->volume_serial);
    id.number = wide->number;
  } else {
    auto narrow = ask_index();
    if (!narrow) return std::unexpected(std::move(narrow.error()));
    // On NTFS the 128-bit number is the index widened: the two answers agree.
    id.volume = narrow->volume_serial;
    id.number = {narrow->index, 0};
  }
  if (final_path) {
    // "\Device\NAME": the device of a volume (HarddiskVolume3) or of the
    // network redirector (Mup), whose shares the serial and the numbers tell
    // apart, however the server is named.
    constexpr NativeView DEVICES = L"\\Device\\";
    const std::size_t end = final_path->starts_with(DEVICES)
                                ? final_path->find(L'\\', DEVICES.size())
                                : NativeString::npos;
    id.volume_size = std::min(end, final_path->size());
    id.final_path = std::move(*final_path);
  }
  return id;
}

bool flush_unsupported(std::uint32_t error) { return error == ERROR_INVALID_FUNCTION; }

}  // namespace windows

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

bool DirectoryListing::is_kernel_view() const { return false; }

Result<DirectoryId> identity_of(PathView path) {
  auto system = system_path(path);
  if (!system) return std::unexpected(std::move(system.error()));
  ScopedHandle handle(open_followed(*system));
  if (!handle.valid()) return os_error();
  return identity_of_open(handle.handle);
}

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

Path home_directory() {
  // The user's profile folder, which PowerShell's "~" stands for; the system
  // sets USERPROFILE for every session (the known-folder query would need
  // shell32, which the program does not load).
  NativeString buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(L"USERPROFILE", buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return Path();
    if (length < buffer.size()) {
      buffer.resize(length);
      return Path(std::move(buffer));
    }
    buffer.resize(length);
  }
}

}  // namespace quenvale::platform
