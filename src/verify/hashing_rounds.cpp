/*
 * Runs the rounds of a check and keeps one flat numbering over the files of them all. A round is
 * started, paths are added to it, and finishing it hashes them, with failures collected in the
 * round's own log. Each file's entry points back to its round, from which its path, digests and
 * failure are later read.
 */
#include "verify/hashing_rounds.hpp"

#include <utility>

#include "platform/memory.hpp"

namespace quenvale::verify {

void FailureLog::file_failed(std::size_t file, Error error) {
  // The views do not own their text and `error` ends with this call, so the innermost message, the
  // last one, is copied into the map.
  const std::vector<std::string_view> messages = error.messages();
  std::lock_guard lock(mutex_);
  failures_.emplace(file, std::string(messages.back()));
}

// Takes no lock, so it must not run while hashing threads may still insert.
const std::string* FailureLog::failure(std::size_t file) const {
  const auto found = failures_.find(file);
  return found == failures_.end() ? nullptr : &found->second;
}

namespace {

// A check's last big files, and a file alone, take the cores that would
// otherwise wait for them.
BatchThreads check_threads() {
  BatchThreads threads = BatchThreads::for_this_machine();
  threads.spread_big_files = true;
  return threads;
}

}  // namespace

// `paths` refers to the list inside `hashing`, so whoever appends to it hands files straight to
// the hashing.
HashingRound::HashingRound(std::span<const HashAlgorithm> algorithms, std::size_t typed_size,
                           const DrawTarget& target, BarStatus::Texts texts)
    : status(target, std::move(texts)),
      hashing(algorithms, status, &failures, steady_clock_now, check_threads()),
      paths(hashing.files()) {
  paths.set_typed_size(typed_size);
}

HashingRound& HashingRounds::start(std::span<const HashAlgorithm> algorithms,
                                   std::size_t typed_size, const DrawTarget& target,
                                   BarStatus::Texts texts) {
  // Rounds are held by pointer so that their addresses survive growth of the vector: each
  // `HashedFile` keeps one.
  rounds_.push_back(
      std::make_unique<HashingRound>(algorithms, typed_size, target, std::move(texts)));
  return *rounds_.back();
}

std::uint32_t HashingRounds::add(platform::PathView path, std::uint32_t listed) {
  HashingRound& round = current();
  // A listed path stays in the listing, which outlives the rounds.
  if (listed == HashedFile::NOT_LISTED) {
    round.paths.push_back(path.native());
  } else {
    round.paths.push_back_borrowed(path.native());
  }
  // The index counts within the round, while the returned position counts across rounds: the first
  // file of a second round after 10 files has index 0 and position 10.
  files_.push_back({&round, static_cast<std::uint32_t>(round.paths.size() - 1), listed});
  return size() - 1;
}

void HashingRounds::reserve(std::size_t files) {
  files_.reserve(files_.size() + files);
  platform::expect_filled(files_);
}

}  // namespace quenvale::verify
