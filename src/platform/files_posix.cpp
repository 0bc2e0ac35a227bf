// POSIX files and directory listings.

#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix_support.hpp"
#include "platform/system_error.hpp"

namespace quenvale::platform {

namespace {

std::unexpected<Error> os_error() { return std::unexpected(system_error(errno)); }
std::unexpected<Error> os_error(int error_number) {
  return std::unexpected(system_error(error_number));
}

// A path with a NUL byte would be cut short by the system, so it names
// nothing rather than some other file.
bool has_nul(PathView path) { return path.native().find('\0') != NativeView::npos; }

int retry_open_at(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes a descriptor when dropped, unless it is the working-directory marker.
struct DirectoryHandle {
  int fd = AT_FDCWD;
  DirectoryHandle() = default;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() {
    if (fd >= 0) ::close(fd);
  }
  void reset(int next) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
};

}  // namespace

int open_leading_directories(PathView path, std::size_t& rest_start) {
  const NativeView text = path.native();
  rest_start = 0;
  if (text.size() < PATH_MAX) return AT_FDCWD;

  DirectoryHandle directory;
  std::size_t start = 0;
  if (text.front() == '/') {
    directory.reset(retry_open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
    if (directory.fd < 0) return -1;
    start = 1;
  }
  while (text.size() - start >= PATH_MAX) {
    const std::size_t cut = text.substr(start, PATH_MAX - 1).rfind('/');
    if (cut == NativeView::npos || cut == 0) {
      errno = ENAMETOOLONG;  // one name longer than any file system allows
      return -1;
    }
    const std::string piece(text.substr(start, cut));
    const int next = retry_open_at(directory.fd, piece.c_str(), O_PATH | O_DIRECTORY, 0);
    if (next < 0) return -1;
    directory.reset(next);
    start += cut + 1;
  }
  rest_start = start;
  return std::exchange(directory.fd, AT_FDCWD);
}

namespace {

// Runs `call(directory_fd, relative_path)` on `path`, reached as
// `open_leading_directories` reaches it. `call` returns a negative value with
// errno set on failure.
template <typename Call>
auto at_path(PathView path, Call call) -> decltype(call(AT_FDCWD, "")) {
  DirectoryHandle directory;
  std::size_t start = 0;
  directory.fd = open_leading_directories(path, start);
  if (directory.fd == -1) return -1;
  const char* rest = path.c_str() + start;
  return call(directory.fd, *rest == '\0' ? "." : rest);
}

Result<int> open_fd(PathView path, int flags, mode_t mode) {
  if (has_nul(path)) return os_error(EINVAL);
  const int fd = at_path(path, [&](int directory, const char* relative) {
    return retry_open_at(directory, relative, flags, mode);
  });
  if (fd < 0) return os_error();
  return fd;
}

FileKind kind_of_mode(mode_t mode) {
  return S_ISREG(mode) ? FileKind::File : S_ISDIR(mode) ? FileKind::Directory : FileKind::Other;
}

// Errors after which a link leads nowhere: its target is gone, a component of
// the target is not a directory, or the links loop.
bool leads_nowhere(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP;
}

}  // namespace

// Non-blocking for a listed file: a FIFO put in its place would otherwise
// hold the open until a writer came, and a stopped run would wait for ever.
constexpr int READ_FLAGS = O_RDONLY | O_NOCTTY;
constexpr int LISTED_READ_FLAGS = READ_FLAGS | O_NONBLOCK;

Result<File> File::listed(int fd) {
  File file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error(std::string(NOT_A_REGULAR_FILE)));
  // The flag stays until a read heeds it (see `read`): clearing it at once
  // would cost each file of a tree of tiny files one call more.
  file.nonblocking_ = true;
  return file;
}

Result<File> File::open_read(PathView path) {
  const bool listed = path.typed_size() < path.native().size();
  auto fd = open_fd(path, listed ? LISTED_READ_FLAGS : READ_FLAGS, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  if (!listed) return File(*fd);
  return File::listed(*fd);
}

FileOpener::~FileOpener() {
  if (folder_handle_ >= 0) ::close(static_cast<int>(folder_handle_));
}

namespace {

// An open of `name` in `folder` from the names the system has looked up
// alone (RESOLVE_CACHED): the descriptor, or below zero with `*first` saying
// why (a name not known yet is looked up by the plain open that follows).
int open_known_name(int folder, const char* name, int flags, FirstRead* first) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_CACHED;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *first = FirstRead::FromMemory;
  } else {
    // EAGAIN: the name has to be looked up. ENOSYS, EINVAL, E2BIG: a kernel
    // without that open. Any other error is this file's, and the plain open
    // reports it if it is real.
    *first = errno == EAGAIN                                        ? FirstRead::FromDevice
             : errno == ENOSYS || errno == EINVAL || errno == E2BIG ? FirstRead::Refused
                                                                    : FirstRead::NotAsked;
  }
  return static_cast<int>(fd);
}

}  // namespace

Result<File> FileOpener::open_read(PathView path, FirstRead* first) {
  if (first != nullptr) *first = FirstRead::NotAsked;
  const NativeView text = path.native();
  const std::size_t cut = text.rfind('/');
  // Only a name the listing found, after the last separator, is reached from
  // its folder; a path typed whole is opened as typed.
  if (cut == NativeView::npos || cut + 1 < path.typed_size() || has_nul(path)) {
    return File::open_read(path);
  }
  const NativeView folder = text.substr(0, cut + 1);
  if (folder != NativeView(folder_)) {
    if (folder_handle_ >= 0) ::close(static_cast<int>(std::exchange(folder_handle_, -1)));
    folder_.assign(folder);
    // A folder that cannot be held leaves its files to their whole paths.
    if (auto held = open_fd(PathView(folder_), O_PATH | O_DIRECTORY, 0)) folder_handle_ = *held;
  }
  if (folder_handle_ >= 0) {
    const int folder = static_cast<int>(folder_handle_);
    const char* name = text.data() + cut + 1;
    int fd = first != nullptr ? open_known_name(folder, name, LISTED_READ_FLAGS, first) : -1;
    if (fd < 0) fd = retry_open_at(folder, name, LISTED_READ_FLAGS, 0);
    if (fd >= 0) return File::listed(fd);
  }
  // Gone from there, or out of reach: as the whole path has it.
  return File::open_read(path);
}

Result<File> File::create(PathView path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return File(*fd);
}

Result<std::optional<File>> File::create_new(PathView path) {
  if (has_nul(path)) return os_error(EINVAL);
  // O_EXCL fails on any name that exists, a link too, and never follows one.
  const int fd = at_path(path, [&](int directory, const char* relative) {
    return retry_open_at(directory, relative, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  });
  if (fd >= 0) return std::optional<File>(File(fd));
  if (errno == EEXIST) return std::nullopt;
  return os_error();
}

namespace {

// A fixed name in a shared directory must hold this run's own file: a
// regular file with no other name, since a hard link planted there would
// have the run truncate and write the file it leads to.
Result<struct stat> fixed_name_status(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return os_error(EPERM);
  return st;
}

}  // namespace

Result<File> File::create_private(PathView path) {
  // O_NONBLOCK: a FIFO planted at the name must fail at once, not hang the run.
  // Truncated only once the name is known to be the file's only one.
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return std::unexpected(std::move(fd.error()));
  File file(*fd);
  if (auto st = fixed_name_status(*fd); !st) return std::unexpected(std::move(st.error()));
  if (::ftruncate(*fd, 0) != 0) return os_error();
  return file;
}

Result<File> File::open_locked_private(PathView path) {
  auto fd = open_fd(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  auto st = fixed_name_status(*fd);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->st_uid != ::geteuid()) return os_error(EPERM);
  // Non-blocking: a second run that holds the lock must not be waited for.
  if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) return os_error();
  if (::ftruncate(*fd, 0) != 0) return os_error();
  return file;
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN && std::exchange(nonblocking_, false)) {
      // A file system that heeds the flag on a regular file: from here on the
      // reads wait for the device as usual. Of the status flags that F_SETFL
      // changes, the open set O_NONBLOCK alone.
      if (::fcntl(fd, F_SETFL, 0) != 0) return os_error();
      continue;
    }
    if (errno != EINTR) return os_error();
  }
}

namespace {

// One read of what the page cache holds alone: its byte count, or no value
// when the read cannot be had that way, `*first` saying why.
std::optional<std::size_t> read_cached(int fd, std::span<std::byte> buffer, FirstRead* first) {
  iovec piece{buffer.data(), buffer.size()};
  for (;;) {
    const ssize_t n = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0) {
      *first = FirstRead::FromMemory;
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    // EAGAIN: the pages are not all there. EOPNOTSUPP (or EINVAL from a kernel
    // without the flag): this file system cannot say. Any other error is this
    // file's alone, and the plain read reports it if it is real.
    *first = errno == EAGAIN                          ? FirstRead::FromDevice
             : errno == EOPNOTSUPP || errno == EINVAL ? FirstRead::Refused
                                                      : FirstRead::NotAsked;
    return std::nullopt;
  }
}

}  // namespace

Result<std::size_t> File::read_next_chunk(std::span<std::byte> buffer, FirstRead* first) {
  const int fd = static_cast<int>(handle_);
  std::optional<std::size_t> cached;
  if (first != nullptr && offset_ == 0) cached = read_cached(fd, buffer, first);
  // Whatever memory alone could not give, the plain read takes: never an end
  // of file on the word of the cached read's refusal.
  auto n = cached ? Result<std::size_t>(*cached) : read(buffer);
  if (!n) return n;
  // Nothing was waited for when there was nothing to read.
  if (first != nullptr && *first == FirstRead::FromDevice && *n == 0)
    *first = FirstRead::FromMemory;
  offset_ += *n;
  // A chunk that fills the buffer is most likely not the last. Small files,
  // read whole by their first read, never pay for the hints. The kernel's own
  // read-ahead cannot see past one 16 MiB request, so it is asked for the
  // chunks ahead: two, so that the disk still has one to read while the
  // caller's work on a chunk takes about as long as reading one.
  if (*n == buffer.size()) {
    const off_t chunk = static_cast<off_t>(buffer.size());
    const bool first_chunk = !std::exchange(told_sequential_, true);
    if (first_chunk) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const off_t ahead = static_cast<off_t>(offset_) + (first_chunk ? 0 : chunk);
    (void)::posix_fadvise(fd, ahead, first_chunk ? 2 * chunk : chunk, POSIX_FADV_WILLNEED);
  }
  return n;
}

Status File::write_all(std::span<const std::byte> bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return os_error(EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::sync() {
  if (const int planned = detail::planned_syncs.next(); planned != 0) return os_error(planned);
  const int fd = static_cast<int>(handle_);
  int status;
  do {
    status = ::fsync(fd);
  } while (status != 0 && errno == EINTR);
  // A FIFO or a device in place of the file has nothing to keep.
  if (status != 0 && errno != EINVAL && errno != EROFS) return os_error();
  return {};
}

Status File::rewind() {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) < 0) return os_error();
  offset_ = 0;
  return {};
}

Status File::close() {
  if (handle_ == INVALID_HANDLE) return {};
  const int fd = static_cast<int>(std::exchange(handle_, INVALID_HANDLE));
  const int planned = detail::planned_closes.next();
  // The descriptor is gone even when close reports EINTR; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return os_error();
  if (planned != 0) return os_error(planned);
  return {};
}

Result<FileInfo> file_info(PathView path) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st{};
  const int status = at_path(path, [&](int directory, const char* relative) {
    return ::fstatat(directory, relative, &st, 0);
  });
  if (status != 0) return os_error();
  return FileInfo{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

void prefetch_file(PathView path, std::uint64_t bytes) {
  // Non-blocking: a FIFO put in a listed file's place must not hold the reader.
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK, 0);
  if (!fd) return;
  (void)::posix_fadvise(*fd, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
  ::close(*fd);
}

std::uint64_t read_ahead_room() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 8;
}

Result<std::optional<FileInfo>> find_file(PathView path) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st{};
  const int status = at_path(path, [&](int directory, const char* relative) {
    return ::fstatat(directory, relative, &st, 0);
  });
  if (status != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileInfo>();
    return os_error();
  }
  return FileInfo{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

Result<DirectoryId> identity_of(PathView path) {
  if (has_nul(path)) return os_error(EINVAL);
  struct stat st{};
  const int status = at_path(path, [&](int directory, const char* relative) {
    return ::fstatat(directory, relative, &st, 0);
  });
  if (status != 0) return os_error();
  DirectoryId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.number = {static_cast<std::uint64_t>(st.st_ino), 0};
  return id;
}

Result<NativeString> stored_name(PathView path) { return NativeString(final_name(path.native())); }

Result<NativeString> stored_spelling(PathView path, std::size_t /*from*/) {
  return NativeString(path.native());
}

Status remove_file(PathView path) {
  if (has_nul(path)) return os_error(EINVAL);
  const int status = at_path(
      path, [](int directory, const char* relative) { return ::unlinkat(directory, relative, 0); });
  if (status != 0) return os_error();
  return {};
}

struct DirectoryListing::State {
  DIR* dir = nullptr;
  struct stat directory{};
  ~State() { close(); }
  void close() {
    if (dir != nullptr) ::closedir(std::exchange(dir, nullptr));
  }
};

Result<DirectoryListing> DirectoryListing::open(PathView directory) {
  auto fd = open_fd(directory, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // Looking up "." inside the directory needs the right to search it, which
  // reaching any of its entries needs too: a directory that can be read but
  // not searched would list names that can be neither examined nor opened.
  struct stat st{};
  if (::fstatat(*fd, ".", &st, 0) != 0) {
    const int error_number = errno;
    ::close(*fd);
    return os_error(error_number);
  }
  DIR* dir = ::fdopendir(*fd);
  if (dir == nullptr) {
    const int error_number = errno;
    ::close(*fd);
    return os_error(error_number);
  }
  DirectoryListing listing;
  listing.state_ = std::make_unique<State>();
  listing.state_->dir = dir;
  listing.state_->directory = st;
  return listing;
}

// No directory here is the system's own in the way that calls for a skip.
Result<std::optional<DirectoryListing>> DirectoryListing::open_subdirectory(PathView directory) {
  auto listing = open(directory);
  if (!listing) return std::unexpected(std::move(listing.error()));
  return std::optional<DirectoryListing>(std::move(*listing));
}

DirectoryListing::DirectoryListing() = default;
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

Result<std::optional<DirectoryEntry>> DirectoryListing::next() {
  if (state_->dir == nullptr) return std::optional<DirectoryEntry>();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (entry == nullptr) {
      if (errno != 0) return os_error();
      return std::optional<DirectoryEntry>();
    }
    const NativeView name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::optional<FileKind> kind;
    switch (entry->d_type) {
      case DT_REG: kind = FileKind::File; break;
      case DT_DIR: kind = FileKind::Directory; break;
      case DT_LNK:
      case DT_UNKNOWN: break;  // only a look through the entry tells
      default: kind = FileKind::Other; break;
    }
    return std::optional<DirectoryEntry>(DirectoryEntry{name, kind});
  }
}

Result<FileKind> DirectoryListing::kind_of(const DirectoryEntry& entry) {
  if (entry.kind) return *entry.kind;
  struct stat st{};
  // The name comes from readdir, which keeps it NUL-terminated.
  if (::fstatat(::dirfd(state_->dir), entry.name.data(), &st, 0) != 0) {
    if (leads_nowhere(errno)) return FileKind::Dangling;
    return os_error();
  }
  return kind_of_mode(st.st_mode);
}

// An inode number stays the directory's while the directory exists, open or
// not, so nothing needs holding.
Result<DirectoryId> DirectoryListing::identity() {
  const struct stat& st = state_->directory;
  DirectoryId id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.number = {static_cast<std::uint64_t>(st.st_ino), 0};
  return id;
}

void DirectoryListing::close() { state_->close(); }

namespace {

// The kernel's own file systems, by the type names the mount table gives.
bool is_kernel_file_system(std::string_view type) {
  static constexpr std::string_view TYPES[] = {
      "proc",        "sysfs",    "devtmpfs",  "devpts", "cgroup",     "cgroup2",  "securityfs",
      "debugfs",     "tracefs",  "pstore",    "bpf",    "configfs",   "fusectl",  "mqueue",
      "binfmt_misc", "efivarfs", "selinuxfs", "nsfs",   "rpc_pipefs", "hugetlbfs"};
  return std::find(std::begin(TYPES), std::end(TYPES), type) != std::end(TYPES);
}

// The devices of the mounts of those file systems, read once from the mount
// table: a device number tells them apart at no cost per directory, where a
// file system's magic number cannot (devtmpfs shares tmpfs's).
const std::vector<dev_t>& kernel_view_devices() {
  static const std::vector<dev_t> devices = [] {
    std::vector<dev_t> found;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
      // "id parent major:minor root point options [optional...] - type source ..."
      std::istringstream fields(line);
      std::string id, parent, numbers, field;
      fields >> id >> parent >> numbers;
      while (fields >> field && field != "-") {
      }
      std::string type;
      fields >> type;
      if (!is_kernel_file_system(type)) continue;
      unsigned major_number = 0, minor_number = 0;
      const char* end = numbers.data() + numbers.size();
      const auto major_read = std::from_chars(numbers.data(), end, major_number);
      if (major_read.ec != std::errc() || major_read.ptr == end || *major_read.ptr != ':') continue;
      if (std::from_chars(major_read.ptr + 1, end, minor_number).ec != std::errc()) continue;
      found.push_back(makedev(major_number, minor_number));
    }
    return found;
  }();
  return devices;
}

}  // namespace

bool DirectoryListing::is_kernel_view() const {
  const std::vector<dev_t>& devices = kernel_view_devices();
  return std::find(devices.begin(), devices.end(), state_->directory.st_dev) != devices.end();
}

Path temp_directory() {
  // The user's TMPDIR is honoured as given, even when unusable: the store then
  // falls back to memory rather than quietly writing somewhere else.
  const char* configured = std::getenv("TMPDIR");
  if (configured != nullptr && *configured != '\0') return Path(configured);
  return Path("/tmp");
}

Path home_directory() {
  // HOME, as the shell's "~" reads it; where it is not set, the user database.
  const char* configured = std::getenv("HOME");
  if (configured != nullptr && *configured != '\0') return Path(configured);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr && found->pw_dir != nullptr ? Path(found->pw_dir) : Path();
}

}  // namespace quenvale::platform
