// Bench-only driver of the library: lists a tree as the recursive mode does and
// hashes it with the parallel batch, printing one line per digest.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "console/progress.hpp"
#include "console/prompts.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"

int main(int argc, char** argv) {
  using namespace quenvale;
  if (argc < 3) {
    std::cerr << "usage: batch_tool <directory> <menu number>...\n";
    return 2;
  }
  std::vector<HashAlgorithm> algorithms;
  for (int i = 2; i < argc; ++i) {
    auto number = parse_menu_number(argv[i]);
    if (!number || *number < 1 || *number > ALGORITHM_COUNT) return 2;
    algorithms.push_back(static_cast<HashAlgorithm>(*number - 1));
  }
  const platform::Path root = argv[1];
  auto files = list_input_files(InputMode::Recursive, root);
  if (!files) {
    std::cerr << files.error().render() << "\n";
    return 1;
  }
  std::vector<std::string> displays;
  for (const auto& file : *files) displays.push_back(display_path(file, InputMode::Recursive, true, root));
  ConsoleProgress bar(files->size(), DrawTarget::hidden());
  auto results = hash_files_parallel(*files, displays, algorithms, bar);
  if (!results) {
    std::cerr << results.error().render() << "\n";
    return 1;
  }
  std::string out;
  for (const auto& result : *results) {
    for (const auto& digest : result.digests) {
      out += digest.hex;
      out += "  ";
      out += result.file_display;
      out += '\n';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
