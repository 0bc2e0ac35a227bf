// Times both result stores over a run's worth of records, each in a process of
// its own so that its peak memory is its own, beside the floor: formatting the
// same records into the bytes of both files, then one write per file. Every
// variant makes the records and formats them, so the ratio is what the store
// adds to that work. The three take turns, so a slow spell of this shared
// machine falls on all of them alike, and each store is compared with the
// floor of its own round.
//
//   store_bench [records] [rounds]         compare the variants (median, range)
//   store_bench ram|temp|limit N DIR       one measurement, printed as
//                                          "seconds peak_kib"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "results/checksum_files.hpp"
#include "results/result_store.hpp"

namespace fs = std::filesystem;
using namespace quenvale;

namespace {

// A SHA-256-like digest and a display path of about 60 bytes. Each record
// changes the digits of a counter in place, so making records costs next to
// nothing beside the store.
struct RecordMaker {
  std::string hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string display = "documentos/projetos/cliente_00/relatórios/2025/arquivo_0000000.dat";
  std::size_t digits_end = display.size() - 4;

  void make(std::uint64_t i) {
    for (std::size_t at = digits_end; at-- > digits_end - 7; i /= 10) {
      display[at] = static_cast<char>('0' + i % 10);
      hash[at - digits_end + 64] = "0123456789abcdef"[(i * 7) % 16];
    }
  }
};

std::uint64_t peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

int measure(const std::string& variant, std::uint64_t count, const fs::path& dir) {
  const fs::path text = dir / "checksum.txt", csv = dir / "checksum.csv";
  RecordMaker maker;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  Status status;
  if (variant == "limit") {
    start = Clock::now();
    std::string text_bytes, csv_bytes;
    for (std::uint64_t i = 0; i < count; ++i) {
      maker.make(i);
      append_text_line(text_bytes, maker.hash, "SHA-256", maker.display);
      append_csv_row(csv_bytes, maker.hash, "SHA-256", maker.display);
    }
    status = write_whole_outputs(text, text_bytes, csv, csv_bytes);
  } else {
    std::ostringstream out;
    start = Clock::now();
    ResultStore store =
        create_store(variant == "temp" ? StoreKind::Temp : StoreKind::Ram, out, dir);
    if (store.uses_temp_file() != (variant == "temp")) {
      std::fprintf(stderr, "the store fell back to memory\n");
      return 1;
    }
    for (std::uint64_t i = 0; i < count && status; ++i) {
      maker.make(i);
      status = store.add_record(maker.hash, "SHA-256", maker.display);
    }
    if (status) status = store.finish(text, csv);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().render().c_str());
    return 1;
  }
  std::printf("%.4f %llu\n", seconds, static_cast<unsigned long long>(peak_kib()));
  return 0;
}

struct Sample {
  double seconds;
  std::uint64_t kib;
};

Sample run_child(const std::string& self, const std::string& variant, std::uint64_t count,
                 const fs::path& dir) {
  const fs::path result = dir / "result.txt";
  const std::string command =
      fmt::format("'{}' {} {} '{}' > '{}'", self, variant, count, dir.string(), result.string());
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "child failed: %s\n", command.c_str());
    std::exit(1);
  }
  std::ifstream in(result);
  Sample sample{};
  in >> sample.seconds >> sample.kib;
  for (const char* name : {"checksum.txt", "checksum.csv", "result.txt"}) fs::remove(dir / name);
  return sample;
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::string show(const Spread& s) {
  return fmt::format("{:6.2f} ({:.2f}-{:.2f})", s.median, s.low, s.high);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return measure(argv[1], std::stoull(argv[2]), argv[3]);

  const std::uint64_t count = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 11;
  const fs::path dir = fs::temp_directory_path() /
                       fmt::format("quenvale-store-bench-{:08x}", std::random_device{}());
  fs::create_directories(dir);

  const char* variants[] = {"limit", "ram", "temp"};
  std::vector<double> limit_s, ram_ratio, temp_ratio;
  std::uint64_t ram_kib = 0, temp_kib = 0;
  for (int round = 0; round < rounds; ++round) {
    Sample samples[3];
    for (int turn = 0; turn < 3; ++turn) {
      const int v = (round + turn) % 3;  // each variant opens a round in turn
      samples[v] = run_child(argv[0], variants[v], count, dir);
    }
    limit_s.push_back(samples[0].seconds);
    ram_ratio.push_back(samples[1].seconds / samples[0].seconds);
    temp_ratio.push_back(samples[2].seconds / samples[0].seconds);
    ram_kib = std::max(ram_kib, samples[1].kib);
    temp_kib = std::max(temp_kib, samples[2].kib);
  }
  const Sample temp_small = run_child(argv[0], "temp", 10'000, dir);
  fs::remove_all(dir);

  std::printf(
      "%llu records, %d rounds in turn; ratios against the floor of the same round: median (range)\n",
      static_cast<unsigned long long>(count), rounds);
  std::printf("  floor (format + one write each) %6.4f s median\n", spread(limit_s).median);
  std::printf("  memory store (add + finish)   %s x floor  peak %llu KiB\n",
              show(spread(ram_ratio)).c_str(), static_cast<unsigned long long>(ram_kib));
  std::printf("  temporary-file store          %s x floor  peak %llu KiB\n",
              show(spread(temp_ratio)).c_str(), static_cast<unsigned long long>(temp_kib));
  std::printf("  temporary-file store, 10,000  peak %llu KiB; growth %.2f MiB (target < 16)\n",
              static_cast<unsigned long long>(temp_small.kib),
              (static_cast<double>(temp_kib) - static_cast<double>(temp_small.kib)) / 1024.0);
  return 0;
}
