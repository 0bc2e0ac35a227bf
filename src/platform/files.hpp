#pragma once
/// Files and directory listings.
///
/// Paths are used exactly as given (see paths.hpp). Paths longer than one
/// system call accepts still work: the implementation reaches them in steps
/// or in the system's long form, never by changing what the caller sees.
/// Every function is safe from any thread; a `File` or `DirectoryListing` is
/// used by one thread at a time.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "platform/paths.hpp"

namespace quenvale::platform {

/// Why `File::open_read` refused what it found at a listed path.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "O caminho não é um arquivo válido.";

/// How the first chunk of a file came, or its open, once asked of the
/// system's memory alone.
enum class FirstRead : std::uint8_t {
  NotAsked,    // not asked, or no answer for this file (the plain call tells the rest)
  FromMemory,  // the page cache held it, or there was nothing to read; the name was known
  FromDevice,  // its bytes, or its name, had to come from the file system
  Refused,     // the file system cannot answer from memory alone; a plain call gave it
};

/// An open file, closed when dropped.
class File {
 public:
  /// Opens an existing file for reading. Others may go on reading, writing or
  /// deleting it meanwhile. A path typed whole is opened as whatever it names,
  /// as the user named it (a device, or a FIFO, whose open waits for a
  /// writer). A path with listed names must lead to a regular file: a listing
  /// lists nothing else, so anything else there took a listed file's place,
  /// and is the error `NOT_A_REGULAR_FILE`, given at once; such an open never
  /// waits for a FIFO's writer.
  static Result<File> open_read(PathView path);
  /// Creates or truncates a file for writing (ordinary permissions).
  static Result<File> create(PathView path);
  /// Creates a file for writing (ordinary permissions) that did not exist:
  /// no file when the name is taken by anything, a link too (one that leads
  /// nowhere included), which is never followed. For a file that must never
  /// replace another, nor be written where a link points.
  static Result<std::optional<File>> create_new(PathView path);
  /// Creates or truncates a file for writing, owner-only, refusing to follow a
  /// link at `path`. For fixed names in directories shared with others.
  static Result<File> create_private(PathView path);
  /// Opens (creating owner-only if missing) a file for reading and writing that
  /// must be a regular file owned by this user, not reached through a link at
  /// `path`, and not held by another open of this kind; holds it exclusively
  /// until closed, and starts it empty. For a fixed name in a shared directory.
  static Result<File> open_locked_private(PathView path);

  File() = default;
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE)),
        offset_(other.offset_),
        told_sequential_(other.told_sequential_),
        nonblocking_(other.nonblocking_) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE);
      offset_ = other.offset_;
      told_sequential_ = other.told_sequential_;
      nonblocking_ = other.nonblocking_;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  bool is_open() const { return handle_ != INVALID_HANDLE; }

  /// One read of at most `buffer.size()` bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<std::byte> buffer);
  /// `read` for a single pass over the whole file in chunks of one size: after
  /// a read that fills the buffer, the system is told that the next chunk is
  /// wanted, so that reading it overlaps with the caller's work on this one.
  /// When `first` is given, the first chunk is asked of what the system holds
  /// in memory alone, and `*first` says how it came; whatever the answer, the
  /// chunk is the file's (what memory could not give is read as usual).
  Result<std::size_t> read_next_chunk(std::span<std::byte> buffer, FirstRead* first = nullptr);
  /// Writes every byte, continuing after partial writes.
  Status write_all(std::span<const std::byte> bytes);
  Status write_all(std::string_view bytes) {
    return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  }
  /// Has the system write what it holds of the file to the device and says
  /// whether that worked. A write the system took into its cache can still fail
  /// on its way to a network share or a drive pulled out; only this call
  /// reports it, never `close`. Costs the device's time, so only for files
  /// that must be on the device when the run says it is done.
  Status sync();
  /// Moves the file position back to the start.
  Status rewind();
  /// Closes the file; reports what the close itself reports.
  Status close();

 private:
  friend class FileOpener;
  static constexpr std::intptr_t INVALID_HANDLE = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  // A listed file just opened (POSIX): kept if it is a regular file.
  static Result<File> listed(int fd);
  std::intptr_t handle_ = INVALID_HANDLE;  // a descriptor, or a system handle
  std::uint64_t offset_ = 0;               // bytes delivered by read_next_chunk
  bool told_sequential_ = false;
  // Opened so that it cannot wait (POSIX: O_NONBLOCK), which no read of a
  // regular file heeds on the usual file systems; cleared by the first read
  // that would have waited, which is then made again.
  bool nonblocking_ = false;
};

/// Opens the listed files that one thread hashes, one after another, as
/// `File::open_read` does. On POSIX it holds the folder of the last one, so
/// that the next file of that folder is reached by its name alone rather than
/// by walking its whole path again, which on a tree of tiny files is a good
/// part of each file's cost. Whatever that cannot open is opened by its whole
/// path, so that the outcome and its errors are those of `File::open_read`.
class FileOpener {
 public:
  FileOpener() = default;
  ~FileOpener();
  FileOpener(const FileOpener&) = delete;
  FileOpener& operator=(const FileOpener&) = delete;

  /// When `first` is given, the open is first asked of what the system
  /// holds in memory alone (the names it has looked up), and `*first` says
  /// how it came; whatever the answer, the file is opened as usual.
  Result<File> open_read(PathView path, FirstRead* first = nullptr);

 private:
  NativeString folder_;  // of `folder_handle_`, separator last
  std::intptr_t folder_handle_ = -1;
};

/// What a path leads to, links followed. `Dangling` is a link that leads
/// nowhere: its target is missing, or the links loop.
enum class FileKind : std::uint8_t { File, Directory, Other, Dangling };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
};

/// Attributes of `path`, links followed. Only regular files count as files:
/// pipes and devices would block or never end. An error when they cannot be
/// read (missing path, broken link, no access).
Result<FileInfo> file_info(PathView path);

/// `file_info` where nothing at `path` is an answer rather than an error: no
/// value when the system says the path, or a folder on its way, does not exist
/// (a link to nothing among them). Any other failure is the system's error.
Result<std::optional<FileInfo>> find_file(PathView path);

/// True when `path` leads to a directory, links followed; false when it leads
/// elsewhere or cannot be examined.
inline bool is_directory(PathView path) {
  const auto info = file_info(path);
  return info && info->kind == FileKind::Directory;
}

/// Deletes a file.
Status remove_file(PathView path);

/// Asks the system to start reading the first `bytes` of the file at `path`
/// into memory, for a reader that comes soon; returns once asked. Best effort:
/// where the system takes no such hint, or the file cannot be opened, nothing
/// happens.
void prefetch_file(PathView path, std::uint64_t bytes);

/// How much of the page cache files read ahead may take at once and still be
/// there when their reader comes: an eighth of the memory. None where the
/// system takes no hint to read a file ahead.
std::uint64_t read_ahead_room();

// ---- Directories ----

/// The identity of a directory, the same however it was reached: its volume
/// and its number there, up to 128 bits; where the system tells (Windows),
/// also the directory's final path, in the system's device form, whose first
/// `volume_size` units name the volume's device. Two identities with numbers
/// are equal when the numbers, the volumes and the devices are: volumes cloned
/// with one serial number give their directories the same numbers. A number
/// of zero is one the system could not give; such an identity equals another
/// only by an equal final path, and none at all without one, so that a walk
/// never takes a real directory for one of its ancestors and still sees a
/// link back to one.
struct DirectoryId {
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> number{};
  NativeString final_path;
  std::size_t volume_size = 0;

  bool known() const { return number[0] != 0 || number[1] != 0; }
  NativeView volume_device() const { return NativeView(final_path).substr(0, volume_size); }
  friend bool operator==(const DirectoryId& a, const DirectoryId& b) {
    if (a.known() && b.known()) {
      return a.volume == b.volume && a.number == b.number && a.volume_device() == b.volume_device();
    }
    return !a.final_path.empty() && a.final_path == b.final_path;
  }
};

/// The identity of the file or directory `path` leads to, links followed, in
/// the terms of `DirectoryListing::identity`: two paths to one file give equal
/// identities.
Result<DirectoryId> identity_of(PathView path);

/// The name under which the entry at `path` is stored in its folder. Where
/// the system finds names without regard to case, or through short forms
/// (Windows), a name typed another way reaches an entry stored otherwise;
/// elsewhere a name reaches only itself, and this is the path's last name.
Result<NativeString> stored_name(PathView path);

/// `path` with each name after its first `from` characters as its folder
/// stores it (`stored_name`); the path itself where a name reaches only itself.
Result<NativeString> stored_spelling(PathView path, std::size_t from);

/// One entry of a listing. `name` stays valid until the next call on the
/// listing. `kind` is set when the entry itself tells a file from a directory;
/// links and entries of unknown type leave it empty for `kind_of`.
struct DirectoryEntry {
  NativeView name;
  std::optional<FileKind> kind;
};

/// The entries of one directory, in the system's order, without "." and "..".
/// The paths of the entries are the listed directory's path, a separator
/// where needed and the name (`append_entry_path`), with the directory's typed
/// size (see `PathView`).
class DirectoryListing {
 public:
  /// Fails, besides when the directory cannot be read, when its entries
  /// cannot be reached (read but not search permission): none of them could
  /// be examined or opened, and listing them would only hide that.
  static Result<DirectoryListing> open(PathView directory);
  /// `open` for a directory that a walk meets below the one it started from.
  /// No listing, rather than an error, for a directory the system keeps for
  /// itself (hidden and system attributes both set on it, as on a volume's
  /// System Volume Information and on the compatibility junctions in a user's
  /// folders) whose listing the system refuses for lack of access: those hold
  /// no user files, and the system's own tools step over them.
  static Result<std::optional<DirectoryListing>> open_subdirectory(PathView directory);

  DirectoryListing();
  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing();

  /// The next entry; no value at the end of the listing or after `close`.
  Result<std::optional<DirectoryEntry>> next();

  /// What an entry of this listing leads to, read relative to the open
  /// directory with links followed: `Dangling` for a link to nothing, an error
  /// when the entry exists but cannot be examined (no access, I/O failure).
  Result<FileKind> kind_of(const DirectoryEntry& entry);

  /// The identity of the listed directory, read at the first call. Answers
  /// after `close` too.
  Result<DirectoryId> identity();

  /// True for a directory of one of the kernel's own file systems (processes,
  /// devices, control groups and the like), which holds no user files and
  /// whose links lead back into the rest of the tree. Never on Windows.
  bool is_kernel_view() const;

  /// Ends the listing itself. Where an identity can pass to another directory
  /// once nothing holds the first open (Windows: network drives reuse their
  /// numbers), a listing whose identity was read goes on holding the
  /// directory, not its listing, until it is dropped: a walk keeps the ones on
  /// its way down, so that no directory below can take an ancestor's identity.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The system's temporary directory; empty when the system cannot tell.
Path temp_directory();

/// The user's home directory, which a leading "~" of a typed path stands for;
/// empty when the system cannot tell.
Path home_directory();

// For tests:

namespace detail {
/// Failures planned for one kind of call, as a test set them.
class PlannedFailures {
 public:
  void plan(int successes, int error, int failures) {
    std::lock_guard lock(mutex_);
    successes_ = successes;
    error_ = error;
    failures_ = failures;
    armed_.store(successes >= 0, std::memory_order_relaxed);
  }
  /// The error the calling call must report, or 0.
  int next() {
    if (!armed_.load(std::memory_order_relaxed)) return 0;  // every call but a test's
    std::lock_guard lock(mutex_);
    if (successes_ < 0) return 0;
    if (successes_ > 0) {
      --successes_;
      return 0;
    }
    if (failures_ == 0) return 0;  // the failures planned are spent
    if (failures_ > 0) --failures_;
    return error_;
  }

 private:
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  int successes_ = -1;
  int failures_ = 0;
  int error_ = 0;
};
inline PlannedFailures planned_syncs;
inline PlannedFailures planned_closes;
}  // namespace detail

/// Has `File::sync` let `successes` more calls succeed and have the system's
/// flush of the `failures` calls after them, or of every later one when
/// `failures` is below zero, fail with the system error `error`, as a device
/// that lost the writes would; `successes` below zero ends it. One test at a
/// time.
inline void fail_syncs_after(int successes, int error, int failures = -1) {
  detail::planned_syncs.plan(successes, error, failures);
}

/// `fail_syncs_after` for `File::close`, as a network share that lost the
/// last writes would report them: the file is closed all the same.
inline void fail_closes_after(int successes, int error, int failures = -1) {
  detail::planned_closes.plan(successes, error, failures);
}

}  // namespace quenvale::platform
