// hash_file_tool PATH ALGORITHM...: prints the digests hash_file computes for
// one file, one line per algorithm. ALGORITHM is a name of the catalogue in
// any case ("sha-256", "b3"), or "all". Exists to time the engine against other tools.

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "hashing/algorithm.hpp"
#include "hashing/file_digest.hpp"

using quenvale::ALL_ALGORITHMS;
using quenvale::HashAlgorithm;

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: {} PATH ALGORITHM... (display names, or all)\n", argv[0]);
    return 2;
  }
  std::vector<HashAlgorithm> algorithms;
  for (int i = 2; i < argc; ++i) {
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
  auto digests = quenvale::hash_file(quenvale::platform::Path(argv[1]), algorithms, nullptr);
  if (!digests) {
    fmt::print(stderr, "{}\n", digests.error().render());
    return 1;
  }
  for (const auto& digest : *digests) {
    fmt::print("{}  {}\n", digest.hex, quenvale::display_name(digest.algorithm));
  }
  return 0;
}
