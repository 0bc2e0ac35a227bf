#include "engine/listing_hash.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hashing/file_digest.hpp"
#include "reference_files.hpp"
#include "test_support.hpp"

namespace quenvale {
namespace {

using A = HashAlgorithm;

const std::vector<HashAlgorithm> SELECTION = {A::Sha256, A::Md5, A::Blake3};

// What a hashing told of its phases: the last start and the last count.
struct PhaseRecord final : HashingStatus {
  void phase_started(const PhaseStart& start) override { started = start; }
  void phase_advanced(std::uint64_t done) override { advanced = done; }
  void phase_ended(bool completed, std::optional<SteadyTime>) override { ended = completed; }
  PhaseStart started;
  std::atomic<std::uint64_t> advanced{0};
  bool ended = false;
};

// A file alone is hashed on the owner's thread under a byte count; told to
// spread, over as many threads as the batch would have, with the same
// digests and the same count.
TEST(ListingHash, AFileAloneIsSpreadOnlyWhenTold) {
  testing::ScopedTempDir dir;
  const std::size_t size = testing::CHUNK + 1;
  testing::write_file(dir / "alone", testing::reference_content(size));
  for (const bool spread : {false, true}) {
    SCOPED_TRACE(spread ? "spread" : "one thread");
    std::atomic<int> started{0};
    BatchThreads threads{.workers = 3,
                         .readers = 0,
                         .start = [&](std::function<void()> work) -> std::optional<std::thread> {
                           ++started;
                           return std::thread(std::move(work));
                         },
                         .spread_big_files = spread};
    PhaseRecord status;
    ListingHash hashing(SELECTION, status, nullptr, ProgressClock(), std::move(threads));
    hashing.files().push_back((dir / "alone").native());
    ASSERT_TRUE(hashing.finish());
    EXPECT_EQ(digest_results(SELECTION, hashing.digests().row(0)),
              testing::reference_digests(size, SELECTION));
    EXPECT_EQ(status.started.unit, HashingUnit::Bytes);
    EXPECT_EQ(status.started.total, size);
    EXPECT_EQ(status.advanced.load(), size);
    EXPECT_TRUE(status.ended);
    // Spread, one thread for each algorithm but BLAKE3 besides the owner's.
    EXPECT_EQ(started.load(), spread ? 2 : 0);
  }
}

}  // namespace
}  // namespace quenvale
