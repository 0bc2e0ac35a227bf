#pragma once
/// Where the entries of a list lead: the files they name (one record for the
/// lines of one file, one line per algorithm), whether a name stays inside the
/// directory, and the keys that tell which listed file of the directory an
/// entry names.
///
/// Pure functions, safe from any thread; nothing here opens a file.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"

namespace quenvale::verify {

/// The lines of one file: consecutive entries of one name and format, each
/// of another algorithm (Quenvale writes a file's algorithms one after the
/// other). An algorithm met again starts the next record.
struct ListRecord {
  std::size_t first_entry = 0;
  std::size_t entry_count = 0;
};

std::vector<ListRecord> group_records(const ChecksumList& list);

/// How an entry's name is held against the files of the directory.
enum class KeyKind : std::uint8_t {
  QuenvaleRelative,  // Quenvale's relative form: "a.jpg", "/sub/a.jpg"
  QuenvaleName,      // Quenvale's name form: "a.jpg", wherever the file lies
  Path,              // another tool's relative path, "/" or "\" between names
};
inline constexpr std::size_t KEY_KINDS = 3;

/// What entries' names are read against: the Quenvale form the list's
/// Quenvale entries take (QuenvaleRelative or QuenvaleName; other formats are
/// paths), and the checked directory's absolute forms (`absolute_text` of it
/// made absolute, and with its links resolved), which an absolute name must
/// lie below to be checked.
struct NameContext {
  KeyKind quenvale_kind = KeyKind::QuenvaleName;
  std::vector<std::string> directory_forms;
  /// Absolute names are inside wherever they point, each below its own root:
  /// a list of absolute names on several drives, which no folder holds.
  bool names_where_they_point = false;
};

/// A name that stands for a path from a root (`/data/a.iso`, `C:\data\a.iso`)
/// as one text: its root ("/", "C:/") and its names joined by "/", "." and
/// empty names dropped; no value when the name is not absolute or climbs
/// (".."). Where paths are bytes, the bytes are kept as they are.
std::optional<std::string> absolute_text(std::string_view name);

/// What an entry's name says of the file it names.
struct EntryPlace {
  KeyKind kind = KeyKind::Path;
  /// The name climbs out of the directory ("..") or is absolute: never opened.
  bool outside = false;
  /// The name stands for a file directly in the directory.
  bool directly_in = false;
  /// KeyKind::Path: the key a listed file of the directory must have
  /// (`listed_key`), the names below the directory joined by "/". Quenvale's
  /// forms are keyed by the name itself.
  std::string path_key;
};

/// The place of `entry`, named `name`. A backslash separates names only where
/// the system takes it as a separator (Windows); elsewhere it is a character
/// of the name, in every format, as the GNU tools read it. An absolute name
/// lies below the directory when it begins with one of its forms; it is
/// outside otherwise, and so is a name that climbs out of the directory.
EntryPlace place_of(const ListEntry& entry, std::string_view name, const NameContext& context);

/// The path of the file `entry` names below `directory`, for reaching it
/// without a listing: the directory and the names, joined by the system's
/// separator. No value when the name leaves the directory.
std::optional<platform::NativeString> path_below(const platform::Path& directory,
                                                 const ListEntry& entry, std::string_view name,
                                                 const NameContext& context);

struct Names;

/// `place_of` and `path_below` for many entries in turn, with their buffers
/// kept from entry to entry: a path's key is `key()` until the next call, its
/// `path_key` left empty.
class Placer {
 public:
  explicit Placer(const NameContext& context);
  ~Placer();
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  EntryPlace place(const ListEntry& entry, std::string_view name);
  std::string_view key() const { return key_; }
  std::optional<platform::NativeString> path_below(const platform::Path& directory,
                                                   const ListEntry& entry, std::string_view name);

 private:
  const NameContext& context_;
  std::unique_ptr<Names> names_;
  std::string key_;
};

/// The deepest folder that holds the files of every entry of `list`, as
/// `absolute_text` writes it, when every name is absolute; no value when one
/// is not. A root ("/", "C:/") when they have nothing more in common; empty
/// when they lie on several roots (drives).
std::optional<std::string> common_folder(const ChecksumList& list);

/// The Quenvale form a list's Quenvale entries take: the name form when none
/// holds a "/", the relative form otherwise.
KeyKind quenvale_kind_of(const ChecksumList& list);

/// The key of `kind` of a file that a listing of `directory` found at
/// `full_path` (which begins with the directory's text). What an entry's key
/// is held against: the display path Quenvale gives it, or its path below
/// the directory with "/" between names.
std::string listed_key(KeyKind kind, platform::PathView full_path, const platform::Path& directory);

/// The path below the directory of a listed file, "/" between names, as
/// reports show it: UTF-8, ill-formed parts as U+FFFD.
std::string shown_below(platform::PathView full_path, const platform::Path& directory);

}  // namespace quenvale::verify
