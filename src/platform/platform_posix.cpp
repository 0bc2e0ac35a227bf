// POSIX implementation of the platform layer.

#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <fmt/format.h>

namespace quenvale {

namespace {

// strerror_r has two incompatible signatures; overloads pick the right one.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

}  // namespace

Error Error::from_os(int error_number) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
  return Error(fmt::format("{} (os error {})", text, error_number));
}

namespace platform {

namespace {

std::unexpected<Error> os_error() { return std::unexpected(Error::from_os(errno)); }

// A path with a NUL byte would be cut short by the system, so it names
// nothing rather than some other file.
bool has_nul(const Path& path) { return path.native().find('\0') != std::string::npos; }

Result<int> open_fd(const Path& path, int flags, mode_t mode) {
  if (has_nul(path)) return std::unexpected(Error::from_os(EINVAL));
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error();
  return fd;
}

}  // namespace

Result<File> File::open_read(const Path& path) {
  auto fd = open_fd(path, O_RDONLY, 0);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::create(const Path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::create_private(const Path& path) {
  // O_NONBLOCK: a FIFO planted at the name must fail at once, not hang the run.
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return File(*fd);
}

Result<File> File::open_locked_private(const Path& path) {
  auto fd = open_fd(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) return std::unexpected(fd.error());
  File file(*fd);
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(Error::from_os(EPERM));
  }
  // Non-blocking: a second run that holds the lock must not be waited for.
  if (::flock(file.fd_, LOCK_EX | LOCK_NB) != 0) return os_error();
  if (::ftruncate(file.fd_, 0) != 0) return os_error();
  return file;
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { (void)close(); }

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_error();
  }
}

Status File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) return std::unexpected(Error::from_os(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) return os_error();
  return {};
}

Status File::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone even when close reports EINTR; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return os_error();
  return {};
}

Result<FileInfo> file_info(const Path& path) {
  if (has_nul(path)) return std::unexpected(Error::from_os(EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error();
  FileInfo info;
  // Only regular files are hashed: a FIFO or device would block or never end.
  info.kind = S_ISREG(st.st_mode)   ? FileKind::File
              : S_ISDIR(st.st_mode) ? FileKind::Directory
                                    : FileKind::Other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

Status remove_file(const Path& path) {
  if (has_nul(path)) return std::unexpected(Error::from_os(EINVAL));
  if (::unlink(path.c_str()) != 0) return os_error();
  return {};
}

Result<DirectoryListing> DirectoryListing::open(const Path& directory) {
  if (has_nul(directory)) return std::unexpected(Error::from_os(EINVAL));
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return os_error();
  DirectoryListing listing;
  listing.handle_ = dir;
  return listing;
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DirectoryListing::~DirectoryListing() { close(); }

Result<std::optional<std::string>> DirectoryListing::next() {
  auto* dir = static_cast<DIR*>(handle_);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return os_error();
      return std::optional<std::string>();
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::optional<std::string>(std::string(name));
  }
}

void DirectoryListing::close() {
  if (handle_ != nullptr) ::closedir(static_cast<DIR*>(std::exchange(handle_, nullptr)));
}

Path temp_directory() {
  // The user's TMPDIR is honoured as given, even when unusable: the store then
  // falls back to memory rather than quietly writing somewhere else.
  const char* configured = std::getenv("TMPDIR");
  if (configured != nullptr && *configured != '\0') return Path(configured);
  return Path("/tmp");
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::tm local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::tzset();
  ::localtime_r(&now, &local);
  return local;
}

// ---- Large read buffers (hashing) ----

namespace {
constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;
}  // namespace

ReadBuffer::ReadBuffer(std::size_t size) : size_(size) {
  const std::size_t rounded = (size + HUGE_PAGE_SIZE - 1) / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE;
  void* memory = std::aligned_alloc(HUGE_PAGE_SIZE, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  // Only a hint: where huge pages are off or short, the pages stay small.
  (void)::madvise(memory, rounded, MADV_HUGEPAGE);
  data_ = static_cast<std::byte*>(memory);
}

ReadBuffer::~ReadBuffer() { std::free(data_); }

}  // namespace platform
}  // namespace quenvale
