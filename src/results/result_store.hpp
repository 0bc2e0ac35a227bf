#pragma once
/// Where a run keeps its result records until the checksum files are written:
/// in memory, or in a JSON-lines temporary file.
///
/// The driver owns the store for the whole run; the temporary-file store owns
/// its open, locked file from creation until `finish`. Dropping an unfinished
/// store flushes and closes that file but never deletes it; an interrupted run
/// (see `platform::handle_interruptions`) deletes it. Main thread only.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "results/buffered_sink.hpp"
#include "results/checksum_files.hpp"
#include "results/store_kind.hpp"

namespace quenvale {

inline constexpr std::string_view TEMP_FILE_NAME = "quenvale_temporario.json";
inline constexpr std::size_t MEMORY_STORE_RESERVE = 1 << 20;

class ResultStore {
 public:
  ResultStore(ResultStore&&) noexcept = default;
  ResultStore& operator=(ResultStore&&) noexcept = default;

  /// Appends one record; the texts are copied. REQUIRES: valid UTF-8.
  Status add_record(std::string_view hash, std::string_view algorithm,
                    std::string_view file_display);

  /// Writes both checksum files from the records, in the order they were added.
  /// The temporary file is read back and deleted only when both files are
  /// complete and closed; after a failure it stays, and so do the checksum
  /// files as far as they got. An interruption before it returns deletes
  /// every file it has begun. Call once, after the last record.
  Status finish(const platform::Path& text_path, const platform::Path& csv_path);

  /// True when the records go to the temporary file (for tests and benchmarks).
  bool uses_temp_file() const { return std::holds_alternative<TempFileRecords>(records_); }

 private:
  struct MemoryRecords {
    ChecksumFileWriter checksum_content;  // in memory: both files so far
  };
  struct TempFileRecords {
    platform::Path temp_path;
    std::optional<BufferedSink> temp_writer;  // absent once `finish` has taken it
    // No later run reads the file: an interrupted one deletes it.
    platform::RemovedIfInterrupted removal;
  };

  explicit ResultStore(MemoryRecords records) : records_(std::move(records)) {}
  explicit ResultStore(TempFileRecords records) : records_(std::move(records)) {}

  static Status finish_memory(MemoryRecords& records, const platform::Path& text_path,
                              const platform::Path& csv_path);
  static Status finish_temp_file(TempFileRecords& records, const platform::Path& text_path,
                                 const platform::Path& csv_path);

  friend ResultStore create_store(StoreKind, std::ostream&, const platform::Path&);

  std::variant<MemoryRecords, TempFileRecords> records_;
};

/// The store of the kind asked for. When the temporary file in `temp_directory`
/// cannot be used (no temporary directory known, the file not creatable, not
/// this user's only-named regular file, or held by another run) says so on
/// `out` and returns a memory store. Never fails.
ResultStore create_store(StoreKind kind, std::ostream& out, const platform::Path& temp_directory);

}  // namespace quenvale
