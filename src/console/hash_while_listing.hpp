#pragma once
/// Hands the files of a run to its batch as the listing finds them, so that
/// hashing begins while the listing goes on.
///
/// A file alone is not handed over: a run of one file hashes it on its own,
/// timed, under a byte count. Files go over in groups of at least
/// HAND_OVER_GROUP, so that a tree of many small directories does not wake the
/// workers for every one of them. The listing's thread alone uses it.

#include <cstddef>

#include "console/progress.hpp"
#include "hashing/batch.hpp"
#include "input/enumeration.hpp"
#include "platform/paths.hpp"

namespace quenvale {

class HashWhileListing final : public ListingObserver {
 public:
  static constexpr std::size_t HAND_OVER_GROUP = 64;

  /// `progress`, the batch's when given, is told when the first files go:
  /// its clock starts.
  explicit HashWhileListing(HashingBatch& batch, ProgressRelay* progress = nullptr)
      : batch_(batch), progress_(progress) {}

  void files_listed(const platform::PathList& list) override;

  /// Hands over what is left once the listing has ended.
  void listing_ended(const platform::PathList& list);

 private:
  void hand_over(std::size_t files);

  HashingBatch& batch_;
  ProgressRelay* progress_;
  std::size_t handed_ = 0;
};

}  // namespace quenvale
