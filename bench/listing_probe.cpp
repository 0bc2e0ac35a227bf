// Whether hashing beside the listing slows the listing: times the recursive
// listing of a tree on this thread, alone, or handing its files to a batch as
// the program does, or while threads of its own hash the tree over and over.
//
//   listing_probe [--beside NUMBER [--threads K [--nice N]]] [--repeat R] DIR
//
//   --beside  hash with the algorithm of this menu number during the listings:
//             each listing hands its files to a batch as it goes, as the
//             program's run does, and the batch is finished after the timing
//   --threads hash beside it instead on K threads of its own, each taking the
//             next file from a shared counter, over and over: shows how many
//             hashing threads leave the listing its processor
//   --nice    with --threads: those threads lower their own priority by this
//             much (setpriority on the thread), so that the scheduler prefers
//             the listing thread when processors are short
//   --repeat  listings timed (default 5)
//
// Prints "median_s running_s waiting_s": the median wall time of one listing,
// and per listing the time the listing thread spent on a processor and ready
// but waiting for one (the scheduler's own count). A listing that keeps its
// core waits next to nothing; the waiting is what hashing beside it costs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "dialogue/answers.hpp"
#include "engine/listing_hash.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "hashing/digest_table.hpp"
#include "hashing/file_digest.hpp"
#include "hashing/progress_sink.hpp"
#include "input/enumeration.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace {

using namespace quenvale;

struct ThreadTimes {
  double running = 0;
  double waiting = 0;
};

ThreadTimes this_thread_times() {
  std::ifstream stat("/proc/thread-self/schedstat");
  double running_ns = 0, waiting_ns = 0;
  stat >> running_ns >> waiting_ns;
  return {running_ns / 1e9, waiting_ns / 1e9};
}

struct NoStatus final : HashingStatus {
  void phase_started(const PhaseStart&) override {}
  void phase_advanced(std::uint64_t) override {}
  void phase_ended(bool, std::optional<SteadyTime>) override {}
};

int usage() {
  std::cerr << "usage: listing_probe [--beside NUMBER [--threads K [--nice N]]] [--repeat R] DIR\n";
  return 2;
}

// Hashes `files` over and over on `threads` threads until `stop`.
void hash_on_threads(const platform::PathList& files, HashAlgorithm algorithm, int threads,
                     int nice, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& hashed) {
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      if (nice != 0) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
      platform::prepare_file_worker_thread();
      const HashAlgorithm algorithms[] = {algorithm};
      std::vector<std::byte> digest(digests_size(algorithms));
      while (!stop.load()) {
        const std::uint64_t i = next.fetch_add(1) % files.size();
        if (!hash_file_into(files.path(i), algorithms, nullptr, digest)) return;
        hashed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  int beside = 0;
  int repeat = 5;
  int threads = 0;
  int nice = 0;
  std::string root_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--beside" || arg == "--repeat" || arg == "--threads" || arg == "--nice") &&
        i + 1 < argc) {
      auto number = parse_menu_number(argv[++i]);
      if (!number || *number < 1) return usage();
      (arg == "--beside"    ? beside
       : arg == "--repeat"  ? repeat
       : arg == "--threads" ? threads
                            : nice) = static_cast<int>(*number);
    } else {
      root_text = arg;
    }
  }
  if (root_text.empty() || beside > static_cast<int>(ALGORITHM_COUNT)) return usage();
  const platform::Path root = root_text;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> hashed{0};
  std::thread hashing;
  if (beside != 0 && threads != 0) {
    auto files = list_input_files(InputMode::Recursive, root);
    if (!files) {
      std::cerr << files.error().render() << "\n";
      return 1;
    }
    hashing = std::thread([&, files = std::move(*files)] {
      hash_on_threads(files, static_cast<HashAlgorithm>(beside - 1), threads, nice, stop, hashed);
    });
    // Every thread has started hashing before the first listing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::vector<double> walls;
  const HashAlgorithm algorithms[] = {static_cast<HashAlgorithm>(std::max(beside, 1) - 1)};
  const bool pipelined = beside != 0 && threads == 0;
  ThreadTimes listing;
  for (int i = 0; i < repeat; ++i) {
    NoStatus status;
    ListingHash hashing(algorithms, status, nullptr, ProgressClock());
    platform::PathList& files = hashing.files();
    const ThreadTimes before = this_thread_times();
    const auto started = std::chrono::steady_clock::now();
    auto listed =
        list_input_files(InputMode::Recursive, root, files, pipelined ? &hashing : nullptr);
    walls.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const ThreadTimes after = this_thread_times();
    listing.running += after.running - before.running;
    listing.waiting += after.waiting - before.waiting;
    if (!listed) {
      std::cerr << listed.error().render() << "\n";
      return 1;
    }
    if (pipelined) {
      if (!hashing.finish()) return 1;
      hashed += files.size();
    }
  }
  stop = true;
  if (hashing.joinable()) hashing.join();
  if (beside != 0 && hashed.load() == 0) {
    std::cerr << "the hashing beside the listing hashed nothing\n";
    return 1;
  }

  std::sort(walls.begin(), walls.end());
  std::printf("%.6f %.6f %.6f\n", walls[walls.size() / 2], listing.running / repeat,
              listing.waiting / repeat);
  return 0;
}
