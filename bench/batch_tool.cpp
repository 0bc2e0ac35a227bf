// Bench-only driver of the library: lists a tree as the recursive mode does and
// hashes it with the parallel batch, printing one line per digest.

#include <cstdio>
#include <iostream>
#include <span>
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
  ConsoleProgress bar(files->size(), DrawTarget::hidden());
  auto table = hash_files_parallel(*files, algorithms, bar);
  if (!table) {
    std::cerr << table.error().render() << "\n";
    return 1;
  }
  std::string out;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string shown = display_path(files->path(i), InputMode::Recursive, true, root);
    std::span<const std::byte> row = table->row(i);
    for (const HashAlgorithm algorithm : algorithms) {
      out += to_lower_hex(row.first(digest_length(algorithm)));
      row = row.subspan(digest_length(algorithm));
      out += "  ";
      out += shown;
      out += '\n';
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
