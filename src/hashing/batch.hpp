#pragma once
/// Hashing many files in parallel, one whole file per unit of work.
///
/// The batch borrows the path list and the progress for the length of the call;
/// the digests belong to the caller. Runs on one work-stealing pool per
/// process, with a worker per logical processor, created on first use; calls
/// from several threads share it.

#include <span>

#include "common/error.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/progress_sink.hpp"
#include "platform/paths.hpp"

namespace quenvale {

/// Starts the pool's workers and readies each for hashing, without waiting for
/// them, so that a batch that follows soon does not begin by waiting for its
/// threads to be created and set up.
void warm_up_batch_pool();

/// Hashes every file of `paths` with every algorithm of `algorithms` and
/// returns their digests, row i for file i. `progress` is advanced by one per
/// file hashed, from the worker threads. After the first failure no further
/// file is started; the first error recorded is returned, as "Falha ao
/// calcular hash de: {full path}" over the error of `hash_file_into`.
Result<DigestTable> hash_files_parallel(const platform::PathList& paths,
                                        std::span<const HashAlgorithm> algorithms,
                                        ProgressSink& progress);

}  // namespace quenvale
