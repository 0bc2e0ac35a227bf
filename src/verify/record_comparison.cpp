/*
 * Settles each record's outcome from files that are already hashed. Entries without an algorithm
 * come first: settle_algorithms writes the one that the files match into the list, and the
 * comparisons after it read it there. compare_path then holds a path's records against one file,
 * while compare_name shares out the files of one bare name among its records, through a
 * ContentIndex when there are many pairs. Both judge a match by an empty result of differing and
 * write through set_outcome into the shared TreeCheck.
 */
#include "verify/record_comparison.hpp"

#include <algorithm>
#include <array>

namespace quenvale::verify {

namespace {

// With both ends given, digests of unequal length compare as different instead of being read past
// the shorter one.
bool same(std::span<const std::byte> a, std::span<const std::byte> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Below this many record and file pairs a name's records look at its files
// one by one; above it, through an index by content.
constexpr std::size_t PAIRS_LOOKED_AT_ONE_BY_ONE = 64;

}  // namespace

void set_outcome(TreeCheck& check, std::size_t record, Outcome outcome, std::string detail) {
  RecordResult& out = check.records[record];
  out.outcome = outcome;
  // A record can be set twice, as when a name is compared again after the walk below, so an
  // earlier detail must not stay attached. The record's differing set is left alone; callers fill
  // it themselves.
  out.detail = NO_DETAIL;
  if (detail.empty()) return;
  out.detail = static_cast<std::uint32_t>(check.details.size());
  check.details.push_back(std::move(detail));
}

AlgorithmSet algorithms_of(const ChecksumList& list, const ListRecord& record) {
  AlgorithmSet set;
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    const ListEntry& entry = list.entries[e];
    set |= entry.algorithm ? AlgorithmSet(*entry.algorithm)
                           : AlgorithmSet(algorithms_of_length(entry.digest_length));
  }
  return set;
}

AlgorithmSet differing(const ChecksumList& list, const ListRecord& record, const HashedFile& file) {
  AlgorithmSet out;
  for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
    const ListEntry& entry = list.entries[e];
    // Without an algorithm there is no digest to compare, so the entry counts as differing, and
    // its record can't come out Ok.
    if (!entry.algorithm) {
      out |= AlgorithmSet(algorithms_of_length(entry.digest_length));
    } else if (!same(file.digest(*entry.algorithm), list.digest(e))) {
      out.insert(*entry.algorithm);
    }
  }
  return out;
}

ContentIndex::ContentIndex(const ChecksumList& list, std::span<const ListRecord> records,
                           const HashingRounds& files, std::span<const HashAlgorithm> algorithms)
    : list_(list),
      records_(records),
      files_(files),
      algorithms_(algorithms.begin(), algorithms.end()) {}

std::string ContentIndex::key_of(HashAlgorithm algorithm, std::span<const std::byte> digest,
                                 std::string_view name) const {
  // The key is one byte for the algorithm, the raw digest and, for the map by name, a slash and
  // the name. Equal digest bytes under two algorithms therefore stay apart.
  std::string key(1, static_cast<char>(algorithm));
  key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (!name.empty()) {
    key.push_back('/');
    key.append(name);
  }
  return key;
}

void ContentIndex::add(std::uint32_t file, std::string_view name) {
  const HashedFile& hashed = files_[file];
  if (hashed.failure() != nullptr) return;
  // Indexed by the file's position among all hashed files, not by its order of adding, so it grows
  // to the highest position seen.
  if (taken_.size() <= file) taken_.resize(file + 1, false);
  // The file enters a bucket for each algorithm, because records may begin with different ones.
  // The flag in taken_ is what stops a second bucket from giving it again.
  for (const HashAlgorithm algorithm : algorithms_) {
    const auto digest = hashed.digest(algorithm);
    if (!name.empty()) by_content_and_name_[key_of(algorithm, digest, name)].files.push_back(file);
    by_content_[key_of(algorithm, digest, {})].files.push_back(file);
  }
}

std::optional<std::uint32_t> ContentIndex::take_from(Bucket& bucket, std::size_t record) {
  for (std::size_t i = bucket.next; i < bucket.files.size(); ++i) {
    const std::uint32_t file = bucket.files[i];
    if (taken_[file]) {
      // Only an unbroken run of taken files at the front moves next. With files 4, 7 and 9, where
      // 4 is taken and 7 differs from this record, next stops at 1 even after 9 is given, so a
      // later record can still get 7.
      if (i == bucket.next) ++bucket.next;
      continue;
    }
    // The bucket was found by the first entry's digest alone; the record's other entries are
    // checked here.
    if (!differing(list_, records_[record], files_[file]).empty()) continue;
    taken_[file] = true;
    return file;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ContentIndex::take(std::size_t record, std::string_view name) {
  const std::size_t first = records_[record].first_entry;
  // The record's first entry must have its algorithm by now, and it must be one the index was
  // built with, or no bucket is found.
  const HashAlgorithm algorithm = *list_.entries[first].algorithm;
  if (!name.empty()) {
    const auto same_name = by_content_and_name_.find(key_of(algorithm, list_.digest(first), name));
    if (same_name != by_content_and_name_.end()) {
      if (auto file = take_from(same_name->second, record)) return file;
    }
  }
  const auto any = by_content_.find(key_of(algorithm, list_.digest(first), {}));
  if (any == by_content_.end()) return std::nullopt;
  return take_from(any->second, record);
}

RecordComparison::RecordComparison(ChecksumList& list, std::span<const ListRecord> records,
                                   EntryMatching& matching, const HashingRounds& files,
                                   TreeCheck& check)
    : list_(list), records_(records), matching_(matching), files_(files), check_(check) {}

void RecordComparison::settle_algorithms() {
  std::array<std::array<std::size_t, ALGORITHM_COUNT>, MAX_DIGEST_LENGTH + 1> matches{};
  std::array<bool, MAX_DIGEST_LENGTH + 1> open{};
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const ListRecord& record = records_[r];
    const std::uint32_t target = matching_.target_of(r);
    for (std::size_t e = record.first_entry; e < record.first_entry + record.entry_count; ++e) {
      const ListEntry& entry = list_.entries[e];
      if (entry.algorithm) continue;
      // Marked before the target is looked at, so a length is reported in algorithms_found even
      // when no file could be tried for it.
      open[entry.digest_length] = true;
      if (target == NO_POSITION) continue;
      for (const std::uint32_t f : matching_.files_of(matching_.targets()[target])) {
        if (files_[f].failure() != nullptr) continue;
        for (const HashAlgorithm candidate : algorithms_of_length(entry.digest_length)) {
          if (same(files_[f].digest(candidate), list_.digest(e))) {
            ++matches[entry.digest_length][static_cast<std::size_t>(candidate)];
          }
        }
      }
    }
  }
  for (std::size_t length = 0; length <= MAX_DIGEST_LENGTH; ++length) {
    if (!open[length]) continue;
    AlgorithmFound found{length, std::nullopt, algorithms_of_length(length)};
    std::size_t best = 0;
    for (const HashAlgorithm candidate : found.candidates) {
      const std::size_t count = matches[length][static_cast<std::size_t>(candidate)];
      // Strictly greater, so the earlier candidate keeps a tie and a count of zero never wins:
      // counts of 3 and 3 choose the first, 0 and 0 choose none.
      if (count > best) {
        best = count;
        found.algorithm = candidate;
      }
    }
    if (found.algorithm) {
      for (ListEntry& entry : list_.entries) {
        if (!entry.algorithm && entry.digest_length == length) entry.algorithm = found.algorithm;
      }
    }
    check_.algorithms_found.push_back(std::move(found));
  }
}

void RecordComparison::compare_path(const Target& target) {
  const HashedFile& file = files_[target.file];
  const std::string* failure = file.failure();
  for (const std::uint32_t r : matching_.records_of(target)) {
    if (failure != nullptr) {
      set_outcome(check_, r, Outcome::Unreadable, *failure);
      continue;
    }
    const AlgorithmSet differ = differing(list_, records_[r], file);
    set_outcome(check_, r, differ.empty() ? Outcome::Ok : Outcome::Different);
    check_.records[r].differing = differ;
  }
}

bool RecordComparison::compare_name(const Target& target, bool walked_below) {
  const std::vector<std::uint32_t> records = matching_.records_of(target);
  const std::vector<std::uint32_t> files = matching_.files_of(target);
  const bool alone = records.size() == 1;
  if (alone && target.file != NO_POSITION) {
    const HashedFile& own = files_[target.file];
    const AlgorithmSet differ = own.failure() == nullptr
                                    ? differing(list_, records_[records.front()], own)
                                    : AlgorithmSet();
    if (own.failure() != nullptr || differ.empty()) {
      if (own.failure() != nullptr) {
        set_outcome(check_, records.front(), Outcome::Unreadable, *own.failure());
      } else {
        set_outcome(check_, records.front(), Outcome::Ok);
      }
      // Skipping the first element relies on files_of putting the directory's own file at the
      // front.
      name_leftovers_.insert(name_leftovers_.end(), files.begin() + 1, files.end());
      return true;
    }
    if (!walked_below) {
      // The directory's file differs: its copies below may not.
      set_outcome(check_, records.front(), Outcome::Different);
      check_.records[records.front()].differing = differ;
      // Neither shared_names nor name_leftovers_ has been touched yet, so the name can be compared
      // again without entering anything twice.
      return false;
    }
  }
  if (files.size() > 1) check_.shared_names.push_back({records.front(), files.size()});
  // Each record the first file not yet given whose content it holds.
  std::vector<bool> taken(files.size(), false);
  std::vector<std::uint32_t> left;
  const auto give = [&](std::uint32_t r, std::size_t f) {
    taken[f] = true;
    set_outcome(check_, r, Outcome::Ok);
    if (files[f] != target.file) found_only_below_ = true;
  };
  // ContentIndex::take reads the algorithm of a record's first entry, so one unsettled record
  // sends the whole name to the loop below.
  const bool settled = std::all_of(records.begin(), records.end(), [&](std::uint32_t r) {
    return list_.entries[records_[r].first_entry].algorithm.has_value();
  });
  // 8 records and 8 files make 64 pairs and are still compared one by one; 9 and 8 make 72 and use
  // the index.
  if (settled && records.size() * files.size() > PAIRS_LOOKED_AT_ONE_BY_ONE) {
    AlgorithmSet algorithms;
    for (const std::uint32_t r : records) algorithms |= algorithms_of(list_, records_[r]);
    ContentIndex index(list_, records_, files_, algorithms.algorithms());
    std::unordered_map<std::uint32_t, std::size_t> position;
    for (std::size_t f = 0; f < files.size(); ++f) {
      index.add(files[f]);
      position.emplace(files[f], f);
    }
    for (const std::uint32_t r : records) {
      const auto file = index.take(r);
      if (file) {
        give(r, position[*file]);
      } else {
        left.push_back(r);
      }
    }
  } else {
    for (const std::uint32_t r : records) {
      bool found = false;
      for (std::size_t f = 0; f < files.size() && !found; ++f) {
        // A file that failed stays untaken, so a leftover record can meet it below and be told as
        // unreadable.
        if (taken[f] || files_[files[f]].failure() != nullptr) continue;
        if (differing(list_, records_[r], files_[files[f]]).empty()) {
          give(r, f);
          found = true;
        }
      }
      if (!found) left.push_back(r);
    }
  }
  std::vector<std::uint32_t> untaken;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!taken[f]) untaken.push_back(files[f]);
  }
  // Leftovers pair by position: with three records and two files left, the first two records meet
  // a file each and the third is missing.
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::uint32_t r = left[i];
    if (i >= untaken.size()) {
      set_outcome(check_, r, Outcome::Missing);
      continue;
    }
    const HashedFile& file = files_[untaken[i]];
    if (untaken[i] != target.file) found_only_below_ = true;
    if (file.failure() != nullptr) {
      set_outcome(check_, r, Outcome::Unreadable, *file.failure());
      continue;
    }
    // The path is left out only for a single record against the directory's own file, where the
    // name already says which file it is.
    const bool own = untaken[i] == target.file && alone;
    set_outcome(check_, r, Outcome::Different,
                own ? std::string() : matching_.in_list_form(file.path()));
    check_.records[r].differing = differing(list_, records_[r], file);
  }
  // Starts after the files paired above; when records outnumber files it adds nothing.
  for (std::size_t i = left.size(); i < untaken.size(); ++i) name_leftovers_.push_back(untaken[i]);
  return true;
}

}  // namespace quenvale::verify
