// hash_file per algorithm on a file in the page cache, beside the same bytes
// fed to the digest library straight from memory, so the engine's own cost
// (reading, the chunk loop) shows as the difference. Also a plain read of the
// file, and all thirteen algorithms in one pass both ways.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "hashing/algorithm.hpp"
#include "hashing/digest_state.hpp"
#include "hashing/file_digest.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace {

using namespace quenvale;

// Draws 256 MiB of pseudo-random bytes, writes them to a temporary file, and registers benchmarks
// that work on either the file or the copy kept in memory. The benchmark functions take no input
// argument: they read it through one shared pointer, which main sets once the file is written and
// before anything runs. An iteration covers the whole input once, so the reported rates compare
// directly.
constexpr std::size_t FILE_SIZE = std::size_t{256} << 20;

struct Input {
  platform::Path path;
  std::vector<std::byte> bytes;
};

// Not owned: points at a local of main, which outlives the benchmark run. Null until the file has
// been written.
Input* input = nullptr;

std::vector<std::byte> random_bytes(std::size_t size) {
  std::vector<std::byte> bytes(size);
  std::mt19937_64 random(42);
  // The fixed seed gives the same bytes on every run. The last copy is cut to fit: for size 20 the
  // words land at 0 and 8, then 4 bytes at 16.
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

void count_bytes(benchmark::State& state) {
  // Counts the input once per iteration, however many algorithms hashed it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void hash_file_bench(benchmark::State& state, std::vector<HashAlgorithm> algorithms) {
  for (auto _ : state) {
    auto digests = hash_file(input->path, algorithms, nullptr);
    if (!digests) {
      state.SkipWithError(digests.error().render().c_str());
      return;
    }
    benchmark::DoNotOptimize(digests);
  }
  count_bytes(state);
}

// The same chunking as the engine, without the file.
void in_memory_bench(benchmark::State& state, std::vector<HashAlgorithm> algorithms) {
  const std::span<const std::byte> bytes(input->bytes);
  for (auto _ : state) {
    // Built anew in each iteration, because finalizing consumes a state; the set-up is therefore
    // timed too.
    std::vector<DigestState> states;
    for (HashAlgorithm algorithm : algorithms) states.push_back(DigestState::create(algorithm));
    for (std::size_t offset = 0; offset < bytes.size(); offset += READ_BUFFER_SIZE) {
      // The final chunk may be shorter. Every state takes a chunk before the next is cut.
      const auto chunk = bytes.subspan(offset, std::min(READ_BUFFER_SIZE, bytes.size() - offset));
      for (DigestState& digest : states) digest.update(chunk);
    }
    for (DigestState& digest : states) benchmark::DoNotOptimize(std::move(digest).finalize_hex());
  }
  count_bytes(state);
}

void read_only_bench(benchmark::State& state) {
  // Allocated outside the timed loop, so only opening and reading are measured.
  const platform::ReadBuffer buffer(READ_BUFFER_SIZE);
  const std::span<std::byte> chunk = buffer.bytes();
  for (auto _ : state) {
    auto file = platform::File::open_read(input->path);
    if (!file) {
      state.SkipWithError(file.error().render().c_str());
      return;
    }
    for (;;) {
      auto n = file->read(chunk);
      if (!n || *n == 0) break;
      benchmark::DoNotOptimize(chunk.data());
      benchmark::ClobberMemory();
    }
  }
  count_bytes(state);
}

bool write_input(const Input& in) {
  // The chain stops at the first failure, so close is tried only after a full write.
  auto file = platform::File::create(in.path);
  if (!file || !file->write_all(std::span(in.bytes)) || !file->close()) {
    fmt::print(stderr, "cannot write {}\n", in.path.string());
    return false;
  }
  return true;
}

template <typename Bench, typename... Args>
void add(const std::string& name, Bench bench, Args... args) {
  // The arguments are stored by value with the benchmark, so temporaries may be passed. Wall time
  // is used because waiting for reads is not processor time.
  benchmark::RegisterBenchmark(name.c_str(), bench, args...)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::random_device seed;
  Input in{platform::temp_directory() / fmt::format("quenvale-engine-bench-{:08x}.bin", seed()),
           random_bytes(FILE_SIZE)};
  if (!write_input(in)) return 1;
  input = &in;

  add("read_only", read_only_bench);
  const std::vector<HashAlgorithm> all(ALL_ALGORITHMS.begin(), ALL_ALGORITHMS.end());
  for (HashAlgorithm algorithm : all) {
    const std::string name(display_name(algorithm));
    add("hash_file/" + name, hash_file_bench, std::vector{algorithm});
    add("in_memory/" + name, in_memory_bench, std::vector{algorithm});
  }
  add("hash_file/all", hash_file_bench, all);
  add("in_memory/all", in_memory_bench, all);

  // The registered functions first run here, so the file must stay until this returns.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)platform::remove_file(in.path);
  return 0;
}
