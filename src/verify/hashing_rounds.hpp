#pragma once
/// The files a check hashes, round by round: the files the list names, as the
/// listing finds them, then, where need be, copies of a name below the
/// directory and the new files searched for moves. Each round reads its files
/// once for every algorithm of its selection, under a bar of its own words,
/// and keeps going past the files it cannot read, keeping why.
///
/// Main thread only, but for the hashing's own threads inside `finish`.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "dialogue/progress.hpp"
#include "engine/listing_hash.hpp"
#include "hashing/algorithm.hpp"
#include "platform/paths.hpp"

namespace quenvale::verify {

/// The files of a round that could not be hashed, and why: the system's text,
/// the innermost message of the file's error, which the report shows beside
/// its name.
class FailureLog final : public FileFailureSink {
 public:
  void file_failed(std::size_t file, Error error) override;
  /// Only once the round has finished.
  const std::string* failure(std::size_t file) const;

 private:
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::string> failures_;
};

/// One selection of algorithms over files handed to it as they are listed,
/// or all at once. The failure log and the status come before the hashing
/// that tells them.
struct HashingRound {
  /// The files' paths begin with `typed_size` units typed, the rest listed
  /// (see `platform::PathView`).
  HashingRound(std::span<const HashAlgorithm> algorithms, std::size_t typed_size,
               const DrawTarget& target, BarStatus::Texts texts);

  /// Hashes what it holds; failures are in its log.
  void finish() { (void)hashing.finish(); }

  FailureLog failures;
  BarStatus status;
  ListingHash hashing;
  platform::PathList& paths;
};

/// A file some round hashed, and where the listing found it.
struct HashedFile {
  static constexpr std::uint32_t NOT_LISTED = UINT32_MAX;  // reached by its path

  const HashingRound* round;
  std::uint32_t index;
  std::uint32_t listed = NOT_LISTED;

  /// Empty when the round's selection lacks it. REQUIRES: the round finished.
  std::span<const std::byte> digest(HashAlgorithm algorithm) const {
    return round->hashing.digests().digest(index, algorithm);
  }
  /// Why it could not be hashed; null when it was.
  const std::string* failure() const { return round->failures.failure(index); }
  platform::PathView path() const { return round->paths.path(index); }
};

/// Every round of a check and every file they hashed, by position.
class HashingRounds {
 public:
  /// Starts a round; files added from now on are its.
  HashingRound& start(std::span<const HashAlgorithm> algorithms, std::size_t typed_size,
                      const DrawTarget& target, BarStatus::Texts texts);
  HashingRound& current() { return *rounds_.back(); }

  /// Adds `path` to the current round, as found by the listing at `listed`;
  /// returns its position among all the files. A listed path is not copied:
  /// the listing it is in outlives the rounds.
  std::uint32_t add(platform::PathView path, std::uint32_t listed = HashedFile::NOT_LISTED);
  /// Room for `files` more files, made at once where their count is known.
  void reserve(std::size_t files);
  const HashedFile& operator[](std::uint32_t file) const { return files_[file]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(files_.size()); }

 private:
  std::vector<std::unique_ptr<HashingRound>> rounds_;
  std::vector<HashedFile> files_;
};

}  // namespace quenvale::verify
