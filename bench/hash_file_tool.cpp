// hash_file_tool [--threads N] PATH ALGORITHM...: prints the digests hash_file
// computes for one file, one line per algorithm; with --threads, those of
// hash_file_spread over up to N threads (0: one per logical processor).
// ALGORITHM is a name of the catalogue in any case ("sha-256", "b3"), or
// "all". Exists to time the engine against other tools.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "hashing/algorithm.hpp"
#include "hashing/file_digest.hpp"
#include "hashing/spread_digest.hpp"

using quenvale::ALL_ALGORITHMS;
using quenvale::HashAlgorithm;

int main(int argc, char** argv) {
  std::optional<std::size_t> threads;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--threads") {
    threads = std::strtoul(argv[2], nullptr, 10);
    if (*threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    first = 3;
  }
  if (argc < first + 2) {
    fmt::print(stderr, "usage: {} [--threads N] PATH ALGORITHM... (display names, or all)\n",
               argv[0]);
    return 2;
  }
  std::vector<HashAlgorithm> algorithms;
  for (int i = first + 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "all") {
      algorithms.insert(algorithms.end(), ALL_ALGORITHMS.begin(), ALL_ALGORITHMS.end());
    } else if (auto algorithm = quenvale::algorithm_named(name)) {
      algorithms.push_back(*algorithm);
    } else {
      fmt::print(stderr, "unknown algorithm: {}\n", name);
      return 2;
    }
  }
  const quenvale::platform::Path path(argv[first]);
  auto digests = threads
                     ? quenvale::hash_file_spread(path, algorithms, nullptr, {.limit = *threads})
                     : quenvale::hash_file(path, algorithms, nullptr);
  if (!digests) {
    fmt::print(stderr, "{}\n", digests.error().render());
    return 1;
  }
  for (const auto& digest : *digests) {
    fmt::print("{}  {}\n", digest.hex, quenvale::display_name(digest.algorithm));
  }
  return 0;
}
