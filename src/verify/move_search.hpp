#pragma once
/// The search for moves: a missing record whose content a new file holds has
/// moved there. Each new file is the target of one move at most, one with the
/// record's own name first. An empty file identifies nothing, so an empty
/// record never moves and no empty file is hashed for one. New files are
/// hashed only while a record that can move is missing, a few at a time:
/// those of a missing record's name first, then the smallest, each wave twice
/// the last, so that the search stops as soon as nothing is left to find.
///
/// Main thread only.

#include <cstdint>
#include <span>
#include <vector>

#include "dialogue/progress.hpp"
#include "platform/paths.hpp"
#include "verify/checksum_list.hpp"
#include "verify/entry_matching.hpp"
#include "verify/hashing_rounds.hpp"
#include "verify/tree_check.hpp"

namespace quenvale::verify {

/// Searches the new files `candidates`, positions in `listed`, for the
/// missing records of `check`, which become moved. Returns, by candidate,
/// whether a record moved there.
std::vector<bool> find_moves(const ChecksumList& list, std::span<const ListRecord> records,
                             const EntryMatching& matching, const platform::PathList& listed,
                             std::span<const std::uint32_t> candidates, const DrawTarget& target,
                             HashingRounds& rounds, TreeCheck& check);

}  // namespace quenvale::verify
