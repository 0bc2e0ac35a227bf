#pragma once
/// The platform layer: files, directories, console, temporary directory, clock.
///
/// Nothing above this header calls the operating system directly, so a port to
/// another system replaces platform_posix.cpp and nothing else. Paths are native
/// (bytes on POSIX, UTF-16 units on Windows) and are used exactly as given:
/// never made absolute or canonical. Paths longer than one system call accepts
/// still work: the implementation reaches them in steps or in the system's
/// long form, never by changing what the caller sees.
///
/// Every function is safe from any thread; a `File` or `DirectoryListing` is
/// used by one thread at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace quenvale::platform {

using Path = std::filesystem::path;
using NativeChar = Path::value_type;
using NativeString = Path::string_type;
using NativeView = std::basic_string_view<NativeChar>;

/// The separator the listing puts between a directory and an entry's name.
inline constexpr NativeChar SEPARATOR = Path::preferred_separator;

/// A borrowed native path whose text is followed by a NUL, so that the system
/// can take it without a copy. Made from a `Path`, a native string, or a view
/// into storage that keeps a NUL after each path (a `PathList`). Must not
/// outlive what it borrows from.
///
/// A path is the text a user typed, possibly followed by names that listings
/// returned, each after a separator. `typed_size` says where the typed part
/// ends; a path made from a `Path` or a string is typed whole. The system
/// resolves the typed part once, as it resolves anything typed (on Windows:
/// the current directory, "." and "..", trailing dots and spaces, DOS device
/// names such as "aux"), while the listed names reach it verbatim at every
/// depth: an entry listed as "x." or "con.txt" is opened as that entry and
/// never as "x" or a device. What users see keeps the whole text as it is.
class PathView {
 public:
  PathView(const Path& path) : PathView(path.native()) {}          // NOLINT: implicit by design
  PathView(const NativeString& text) : text_(text), typed_size_(text.size()) {}  // NOLINT: implicit by design
  /// `text` whose first `typed_size` units were typed and the rest listed
  /// (`typed_size` beyond the text: typed whole).
  /// REQUIRES: text.data()[text.size()] == 0.
  static PathView terminated(NativeView text, std::size_t typed_size = NativeView::npos) {
    return PathView(text, std::min(typed_size, text.size()));
  }

  NativeView native() const { return text_; }
  const NativeChar* c_str() const { return text_.data(); }
  bool empty() const { return text_.empty(); }
  std::size_t typed_size() const { return typed_size_; }
  /// The text as an owned path, typed whole: for showing or taking apart, not
  /// for reaching a listed entry.
  Path path() const { return Path(NativeString(text_)); }

 private:
  PathView(NativeView text, std::size_t typed_size) : text_(text), typed_size_(typed_size) {}
  NativeView text_;
  std::size_t typed_size_;
};

// ---- Path text ----

/// A native path's text as UTF-8, ill-formed parts (unpaired surrogates on
/// Windows, invalid bytes on POSIX) as U+FFFD.
std::string native_to_utf8(NativeView native);

/// The native path a user typed (UTF-8, already trimmed), otherwise unchanged.
/// On Windows one pair of double quotes around the whole answer is dropped,
/// the form in which the file manager copies a path; elsewhere quotes are
/// ordinary name characters and stay.
Path typed_path(std::string_view answer);

/// True for a character that separates path components.
bool is_separator(NativeChar c);

/// False when a name can follow `directory` without a separator: it is empty,
/// already ends in one, or (on Windows) is a bare drive such as "C:".
bool needs_separator_after(NativeView directory);

/// Appends the path of entry `name` of `directory` to `out`: the directory's
/// text unchanged, a separator where needed, the name.
inline void append_entry_path(NativeString& out, NativeView directory, NativeView name) {
  out.append(directory);
  if (needs_separator_after(directory)) out.push_back(SEPARATOR);
  out.append(name);
}

/// Turns `path`, a directory, into the path of its entry `name`.
inline void append_entry_name(NativeString& path, NativeView name) {
  if (needs_separator_after(path)) path.push_back(SEPARATOR);
  path.append(name);
}

/// The last component of `path` when it is an ordinary name (not empty, ".",
/// "..", a root or a drive); empty otherwise.
NativeView final_name(NativeView path);

// ---- Files ----

/// An open file, closed when dropped.
class File {
 public:
  /// Opens an existing file for reading. Others may go on reading, writing or
  /// deleting it meanwhile.
  static Result<File> open_read(PathView path);
  /// Creates or truncates a file for writing (ordinary permissions).
  static Result<File> create(PathView path);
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
        told_sequential_(other.told_sequential_) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE);
      offset_ = other.offset_;
      told_sequential_ = other.told_sequential_;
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
  Result<std::size_t> read_next_chunk(std::span<std::byte> buffer);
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
  static constexpr std::intptr_t INVALID_HANDLE = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = INVALID_HANDLE;  // a descriptor, or a system handle
  std::uint64_t offset_ = 0;               // bytes delivered by read_next_chunk
  bool told_sequential_ = false;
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

/// Deletes a file.
Status remove_file(PathView path);

// ---- Directories ----

/// The identity of a directory, the same however it was reached: its volume
/// and its number there, up to 128 bits. A number of zero is one the system
/// could not give; it equals no identity, not even its own, so that a walk
/// never takes a real directory for one of its ancestors.
struct DirectoryId {
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> number{};

  bool known() const { return number[0] != 0 || number[1] != 0; }
  friend bool operator==(const DirectoryId& a, const DirectoryId& b) {
    return a.known() && b.known() && a.volume == b.volume && a.number == b.number;
  }
};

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

/// True where the digest library's configuration belongs to the system (on
/// Linux the distribution's, which may restrict algorithms); false where the
/// library came with the program and has none of its own.
bool crypto_has_system_configuration();

// ---- Threads ----

/// Readies the calling thread for opening and closing many files on its own.
/// On Linux it gets a private table of open files: threads that share one
/// queue on its lock at every open and close, which with many small files
/// costs more than reading them. Files the thread opens afterwards are its
/// own; standard streams and files opened before stay usable. Best effort.
void prepare_file_worker_thread();

// ---- Console ----

/// The dialogue's streams. Bytes are UTF-8 with "\n" line ends; on a console
/// that speaks another encoding the implementation translates.
std::ostream& standard_output();
std::istream& standard_input();

/// True when standard error is an interactive terminal that takes the bar's
/// carriage return and erase-to-end-of-line sequence; a Windows console that
/// cannot be switched to escape sequences counts as no terminal.
bool stderr_is_terminal();
/// Writes to standard error unbuffered; errors are ignored.
void write_stderr(std::string_view text);

/// Ends the process with `status` once the dialogue's output is flushed.
[[noreturn]] void end_process(int status);

/// The current local date and time (time zone and daylight saving applied).
std::tm local_time_now();

// ---- Memory ----

/// `size` bytes straight from the system, zero until written, handed back to
/// the system when dropped. The heap may keep large blocks it has freed for
/// later use, so memory meant to shrink a peak as it is released comes from
/// here. A failed allocation throws std::bad_alloc, like any other.
class SystemMemory {
 public:
  explicit SystemMemory(std::size_t size);
  ~SystemMemory();
  SystemMemory(SystemMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SystemMemory& operator=(SystemMemory&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  SystemMemory(const SystemMemory&) = delete;
  SystemMemory& operator=(const SystemMemory&) = delete;

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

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
