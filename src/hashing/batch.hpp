#pragma once
/// Hashing many files in parallel, one whole file per unit of work.
///
/// The batch borrows the lists and the bar for the length of the call; the
/// results belong to the caller. Runs on one work-stealing pool per process,
/// with a worker per logical processor, created on first use; calls from
/// several threads share it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "platform/platform.hpp"

namespace quenvale {

class ConsoleProgress;

/// The digests of one file of a batch.
struct FileResult {
  std::string file_display;
  std::vector<DigestResult> digests;  // in selection order
  std::uint64_t file_index = 0;       // position in the file list
  friend bool operator==(const FileResult&, const FileResult&) = default;
};

/// Hashes every file of `paths` with every algorithm of `algorithms` and returns
/// one result per file, in list order. `display_paths[i]` is copied into result
/// i. `bar` is advanced by one per file hashed. After the first failure no
/// further file is started; the first error recorded is returned, as
/// "Falha ao calcular hash de: {full path}" over the error of `hash_file`.
/// REQUIRES: display_paths.size() == paths.size().
Result<std::vector<FileResult>> hash_files_parallel(std::span<const platform::Path> paths,
                                                    std::span<const std::string> display_paths,
                                                    std::span<const HashAlgorithm> algorithms,
                                                    ConsoleProgress& bar);

}  // namespace quenvale
