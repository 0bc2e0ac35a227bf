/*
 * Turns the growing file count into hand-overs to the batch, grouped during the listing, with the
 * remainder at its end.
 */
#include "console/hash_while_listing.hpp"

namespace quenvale {

void HashWhileListing::files_listed(const platform::PathList& list) {
  // Two files open the hand-over; with handed_ at 2, the next waits for 66.
  const bool first = handed_ == 0 && list.size() >= 2;
  if (first || list.size() >= handed_ + HAND_OVER_GROUP) hand_over(list.size());
}

void HashWhileListing::listing_ended(const platform::PathList& list) {
  if (list.size() >= 2 && list.size() > handed_) hand_over(list.size());
}

void HashWhileListing::hand_over(std::size_t files) {
  if (progress_ != nullptr) progress_->begin();
  batch_.hash_up_to(files);
  handed_ = files;
}

}  // namespace quenvale
