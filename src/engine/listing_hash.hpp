#pragma once
/// Hashing what a listing finds: the one step both front ends stand on.
///
/// Files are hashed as the listing finds them, while it goes on, by a batch
/// with every algorithm of one selection; once the listing has ended a file
/// alone is hashed on the owner's thread instead, under a byte count, and
/// several under a file count. With `BatchThreads::spread_big_files`, the
/// batch's last big files and a file alone are hashed over the threads that
/// would otherwise wait: a file alone over as many as the batch would have,
/// the owner's included. Phases and progress are told to a
/// `HashingStatus`. The thread that made it owns it: it lists, hands over,
/// finishes and reads the digests; the batch's workers hash.

#include <cstddef>
#include <memory>
#include <span>

#include "common/error.hpp"
#include "engine/hashing_status.hpp"
#include "engine/progress_relay.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/spread_digest.hpp"
#include "input/enumeration.hpp"
#include "platform/paths.hpp"

namespace quenvale {

class ListingHash final : public ListingObserver {
 public:
  /// Files go over in groups of at least this many, so that a tree of many
  /// small directories does not wake the workers for every one of them.
  static constexpr std::size_t HAND_OVER_GROUP = 64;

  /// `status` must outlive the hashing. With `failures`, a file that cannot
  /// be hashed is told to it and the rest go on (see `HashingBatch`). The
  /// clock times the batch's work for `status`, a read per file: none where
  /// nothing shows it.
  ListingHash(std::span<const HashAlgorithm> algorithms, HashingStatus& status,
              FileFailureSink* failures = nullptr, ProgressClock clock = steady_clock_now,
              BatchThreads threads = BatchThreads::for_this_machine());
  ListingHash(const ListingHash&) = delete;
  ListingHash& operator=(const ListingHash&) = delete;

  /// The files to hash, in list order: the listing appends to them, or the
  /// owner does with the files it chooses.
  platform::PathList& files() { return batch_->files(); }
  /// Row i: the digests of file i, once `finish` has returned.
  DigestTable& digests() { return batch_->table(); }
  const DigestTable& digests() const { return batch_->table(); }

  /// Hands the files listed so far over to the batch, a group at a time.
  /// `list` is `files()`.
  void files_listed(const platform::PathList& list) override;

  /// Hashes what is left, once the listing has ended, and tells `status` of
  /// the phase. The error is that of the batch (`HashingBatch::finish`), or of
  /// `hash_file_into` for a file alone: none with `failures`, which is told.
  Status finish();

 private:
  void hand_over(std::size_t files);
  Status finish_alone();

  HashingStatus& status_;
  FileFailureSink* failures_;
  SpreadThreads alone_;  // how a file alone is hashed
  ProgressRelay progress_;
  std::unique_ptr<HashingBatch> batch_;  // holds the list and the table
  std::size_t handed_ = 0;
};

}  // namespace quenvale
