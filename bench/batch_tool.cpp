// Bench-only driver of the library: lists a tree as the recursive mode does and
// hashes it with the parallel batch, printing one line per digest.
//
//   batch_tool DIR NUMBER...          the digests, as a checksum tool would
//   batch_tool --busy DIR NUMBER...   how busy the threads were during the batch:
//                                     "wall_s cpu_s ready_s threads least_busy"
//   batch_tool --list DIR             the listing alone: the files of the tree in
//                                     list order, one full path a line
//
// Over the batch alone (the listing before it is left out), from the
// scheduler's per-thread accounting: cpu_s is the time every thread of the
// process spent on a processor, ready_s the time they were ready to run but
// waited for one, which on a shared machine is other programs' doing, not
// the batch's. A thread is busy while it runs or waits to; least_busy is the
// share of the wall time of the least busy of the batch's threads. A worker
// sleeps as soon as it finds no file waiting, so a thread counts as busy only
// while it hashes or looks for the next file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "dialogue/answers.hpp"
#include "dialogue/progress.hpp"
#include "hashing/algorithm.hpp"
#include "hashing/batch.hpp"
#include "input/display_path.hpp"
#include "input/enumeration.hpp"

namespace {

using namespace quenvale;

struct ThreadTimes {
  double running = 0;  // seconds on a processor
  double ready = 0;    // seconds ready to run, waiting for a processor
};

// The times so far of every thread of this process, by thread id.
std::map<std::string, ThreadTimes> thread_times() {
  std::map<std::string, ThreadTimes> times;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "schedstat");
    double running_ns = 0, ready_ns = 0;
    if (stat >> running_ns >> ready_ns) {
      times[task.path().filename().string()] = {running_ns / 1e9, ready_ns / 1e9};
    }
  }
  return times;
}

void print_busy(double wall, const std::map<std::string, ThreadTimes>& before,
                const std::map<std::string, ThreadTimes>& after) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  double running = 0, ready = 0;
  std::vector<double> per_thread;
  for (const auto& [tid, times] : after) {
    const auto earlier = before.find(tid);
    const ThreadTimes start = earlier == before.end() ? ThreadTimes{} : earlier->second;
    running += times.running - start.running;
    ready += times.ready - start.ready;
    per_thread.push_back((times.running - start.running + times.ready - start.ready) / wall);
  }
  // A worker the batch never started was idle all along.
  while (per_thread.size() < threads) per_thread.push_back(0.0);
  std::sort(per_thread.begin(), per_thread.end(), std::greater<>());
  per_thread.resize(
      threads);  // the busiest `threads`: the owner and the readers beyond them count only in total
  fmt::print("{:.6f} {:.6f} {:.6f} {} {:.4f}\n", wall, running, ready, threads, per_thread.back());
}

// The recursive listing alone, printed as `find -L DIR -type f | sort` prints its list.
int list_only(const platform::Path& root) {
  auto files = list_input_files(InputMode::Recursive, root);
  if (!files) {
    std::cerr << files.error().render() << "\n";
    return 1;
  }
  std::string out;
  for (std::size_t i = 0; i < files->size(); ++i) {
    out += path_text(files->path(i));
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--list") return list_only(argv[2]);
  const bool busy = argc > 1 && std::string_view(argv[1]) == "--busy";
  const int first = busy ? 2 : 1;
  if (argc < first + 2) {
    std::cerr << "usage: batch_tool [--busy] <directory> <menu number>... | --list <directory>\n";
    return 2;
  }
  std::vector<HashAlgorithm> algorithms;
  for (int i = first + 1; i < argc; ++i) {
    auto number = parse_menu_number(argv[i]);
    if (!number || *number < 1 || *number > ALGORITHM_COUNT) return 2;
    algorithms.push_back(static_cast<HashAlgorithm>(*number - 1));
  }
  const platform::Path root = argv[first];
  auto files = list_input_files(InputMode::Recursive, root);
  if (!files) {
    std::cerr << files.error().render() << "\n";
    return 1;
  }
  ConsoleProgress bar(files->size(), DrawTarget::hidden());

  const auto times_before = busy ? thread_times() : std::map<std::string, ThreadTimes>{};
  const auto started = std::chrono::steady_clock::now();
  const std::size_t count = files->size();
  HashingBatch batch(std::move(*files), algorithms, bar);
  batch.hash_up_to(count);
  auto hashed = batch.finish();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!hashed) {
    std::cerr << hashed.error().render() << "\n";
    return 1;
  }
  if (busy) {
    print_busy(wall, times_before, thread_times());
    return 0;
  }
  const platform::PathList& listed = batch.files();
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string shown = display_path(listed.path(i), InputMode::Recursive, true, root);
    std::span<const std::byte> row = batch.table().row(i);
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
