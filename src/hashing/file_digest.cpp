#include "hashing/file_digest.hpp"

#include "console/progress.hpp"

namespace quenvale {

namespace {

// A fresh 16 MiB buffer per file costs more than hashing a small file (the
// allocator maps and faults in new pages each time), so each thread keeps one.
// Only the bytes a read delivered are ever used, so it needs no zero-fill.
std::span<std::byte> thread_chunk_buffer() {
  thread_local const platform::ReadBuffer buffer(READ_BUFFER_SIZE);
  return buffer.bytes();
}

}  // namespace

Result<std::vector<DigestResult>> hash_file(const platform::Path& path,
                                            std::span<const HashAlgorithm> algorithms,
                                            ConsoleProgress* bar) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(std::move(file.error()).context("Não foi possível abrir o arquivo."));

  std::vector<DigestState> states;
  states.reserve(algorithms.size());
  for (HashAlgorithm algorithm : algorithms) {
    states.push_back(DigestState::create(algorithm));
    // A state the digest library refused would only waste the read.
    if (!states.back().failure().empty()) return fail(states.back().failure());
  }

  const std::span<std::byte> chunk = thread_chunk_buffer();
  for (;;) {
    auto read = file->read(chunk);
    if (!read) return fail(std::move(read.error()));
    const std::size_t n = *read;
    if (n == 0) break;
    const auto bytes = chunk.first(n);
    for (DigestState& state : states) state.update(bytes);
    if (bar != nullptr) bar->advance(n);
  }

  std::vector<DigestResult> digests;
  digests.reserve(states.size());
  for (DigestState& state : states) {
    std::string hex = std::move(state).finalize_hex();
    if (!state.failure().empty()) return fail(state.failure());
    digests.push_back({state.algorithm(), std::move(hex)});
  }
  return digests;
}

}  // namespace quenvale
