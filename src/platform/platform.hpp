#pragma once
/// The platform layer: files, directories, console, temporary directory, clock.
///
/// Nothing above this header calls the operating system directly, so a port to
/// another system replaces platform_posix.cpp and nothing else. Paths are native
/// (bytes on POSIX) and are used exactly as given: never made absolute.
///
/// Every function is safe from any thread; a `File` or `DirectoryListing` is
/// used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenvale::platform {

using Path = std::filesystem::path;

/// An open file, closed when dropped.
class File {
 public:
  /// Opens an existing file for reading.
  static Result<File> open_read(const Path& path);
  /// Creates or truncates a file for writing (ordinary permissions).
  static Result<File> create(const Path& path);
  /// Creates or truncates a file for writing, owner-only, refusing to follow a
  /// symbolic link at `path`. For fixed names in directories shared with others.
  static Result<File> create_private(const Path& path);
  /// Opens (creating owner-only if missing) a file for reading and writing that
  /// must be a regular file owned by this user, not reached through a symbolic
  /// link at `path`, and not locked by another open; holds an exclusive lock on
  /// it until closed, then truncates it. For a fixed name in a shared directory.
  static Result<File> open_locked_private(const Path& path);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }

  /// One read of at most `buffer.size()` bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::byte> buffer);
  /// Writes every byte, continuing after partial writes.
  Status write_all(std::span<const std::byte> bytes);
  Status write_all(std::string_view bytes) {
    return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  /// Moves the file position back to the start.
  Status rewind();
  /// Closes the file; reports what the close itself reports.
  Status close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

enum class FileKind : std::uint8_t { File, Directory, Other };

/// What a path leads to, links followed.
struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// Attributes of `path`, links followed. An error when they cannot be read
/// (missing path, broken link, no access).
Result<FileInfo> file_info(const Path& path);

/// Deletes a file.
Status remove_file(const Path& path);

/// The names in one directory, in the system's order, without "." and "..".
class DirectoryListing {
 public:
  static Result<DirectoryListing> open(const Path& directory);

  DirectoryListing() = default;
  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  /// The next entry's name; no value at the end of the listing.
  Result<std::optional<std::string>> next();
  void close();

 private:
  void* handle_ = nullptr;
};

/// The system's temporary directory.
Path temp_directory();

/// True when standard error is an interactive terminal.
bool stderr_is_terminal();
/// Writes to standard error unbuffered; errors are ignored.
void write_stderr(std::string_view text);

/// The current local date and time (time zone and daylight saving applied).
std::tm local_time_now();

// ---- Large read buffers (hashing) ----

/// Memory for large sequential reads, `size` bytes, not zero-filled, on huge
/// pages where the system offers them: that spares the kernel's copy into it
/// and the code reading it most of their TLB misses. Freed when dropped; a
/// failed allocation throws std::bad_alloc, like any other.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::span<std::byte> bytes() const { return {data_, size_}; }

 private:
  std::byte* data_;
  std::size_t size_;
};

}  // namespace quenvale::platform
