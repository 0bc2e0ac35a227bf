// Whether hashing beside the listing slows the listing: times the recursive
// listing of a tree on this thread, alone or while the batch pool hashes the
// same tree's files over and over on all its workers.
//
//   listing_probe [--beside NUMBER] [--repeat R] DIR
//
//   --beside  hash with the algorithm of this menu number during the listings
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

#include "console/progress.hpp"
#include "console/prompts.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "input/enumeration.hpp"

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

int usage() {
  std::cerr << "usage: listing_probe [--beside NUMBER] [--repeat R] DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int beside = 0;
  int repeat = 5;
  std::string root_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--beside" || arg == "--repeat") && i + 1 < argc) {
      auto number = parse_menu_number(argv[++i]);
      if (!number || *number < 1) return usage();
      (arg == "--beside" ? beside : repeat) = static_cast<int>(*number);
    } else {
      root_text = arg;
    }
  }
  if (root_text.empty() || beside > static_cast<int>(ALGORITHM_COUNT)) return usage();
  const platform::Path root = root_text;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> hashed{0};
  std::thread hashing;
  if (beside != 0) {
    auto files = list_input_files(InputMode::Recursive, root);
    if (!files) {
      std::cerr << files.error().render() << "\n";
      return 1;
    }
    hashing = std::thread([&, files = std::move(*files)] {
      const HashAlgorithm algorithms[] = {static_cast<HashAlgorithm>(beside - 1)};
      while (!stop.load()) {
        ConsoleProgress bar(files.size(), DrawTarget::hidden());
        if (!hash_files_parallel(files, algorithms, bar)) return;
        hashed += files.size();
      }
    });
    // Every worker has started hashing before the first listing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::vector<double> walls;
  const ThreadTimes before = this_thread_times();
  for (int i = 0; i < repeat; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto files = list_input_files(InputMode::Recursive, root);
    walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (!files) {
      std::cerr << files.error().render() << "\n";
      return 1;
    }
  }
  const ThreadTimes after = this_thread_times();
  stop = true;
  if (hashing.joinable()) hashing.join();
  if (beside != 0 && hashed.load() == 0) {
    std::cerr << "the hashing beside the listing did not finish a pass\n";
    return 1;
  }

  std::sort(walls.begin(), walls.end());
  std::printf("%.6f %.6f %.6f\n", walls[walls.size() / 2], (after.running - before.running) / repeat,
              (after.waiting - before.waiting) / repeat);
  return 0;
}
