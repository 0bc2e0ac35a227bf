#include "engine/listing_hash.hpp"

#include <utility>

#include "hashing/file_digest.hpp"
#include "platform/files.hpp"

namespace quenvale {

ListingHash::ListingHash(std::span<const HashAlgorithm> algorithms, HashingStatus& status,
                         FileFailureSink* failures, ProgressClock clock, BatchThreads threads)
    : status_(status),
      failures_(failures),
      alone_{.limit = threads.spread_big_files ? threads.workers + 1 : 1, .start = threads.start},
      progress_(std::move(clock)),
      batch_(std::make_unique<HashingBatch>(algorithms, progress_, failures, std::move(threads))) {}

// A file alone is not handed over: it is hashed on its own once it is known
// to be alone.
void ListingHash::files_listed(const platform::PathList& list) {
  const bool first = handed_ == 0 && list.size() >= 2;
  if (first || list.size() >= handed_ + HAND_OVER_GROUP) hand_over(list.size());
}

void ListingHash::hand_over(std::size_t files) {
  progress_.begin();
  batch_->hash_up_to(files);
  handed_ = files;
}

Status ListingHash::finish() {
  const platform::PathList& list = files();
  if (list.size() == 1) return finish_alone();
  if (list.empty()) return {};
  batch_->no_more_files();
  if (list.size() > handed_) hand_over(list.size());
  progress_.show(status_, list.size());
  // Every worker is done with the status once the batch has finished.
  auto hashed = batch_->finish();
  progress_.end(hashed.has_value());
  return hashed;
}

// On this thread, under a byte count, timed from the first read to the last.
Status ListingHash::finish_alone() {
  const platform::PathView path = files().path(0);
  const auto info = platform::file_info(path);
  if (!info && failures_ == nullptr) {
    return fail(std::move(info.error()).context("Não foi possível obter o tamanho do arquivo."));
  }
  // Bytes as they are read, into the status.
  struct ByteCount final : ProgressSink {
    explicit ByteCount(HashingStatus& s) : status(s) {}
    void advance(std::uint64_t n) override { status.phase_advanced(done += n); }
    HashingStatus& status;
    std::uint64_t done = 0;
  } bytes(status_);
  DigestTable& table = digests();
  table.grow_to(1);
  status_.phase_started({HashingUnit::Bytes, info ? info->size : 0, 0, steady_clock_now(), {}});
  auto hashed = hash_file_spread_into(path, table.algorithms(), &bytes, table.row(0), {}, alone_);
  status_.phase_ended(hashed.has_value(), steady_clock_now());
  if (!hashed && failures_ != nullptr) {
    failures_->file_failed(0, std::move(hashed.error()));
    return {};
  }
  return hashed;
}

}  // namespace quenvale
