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

std::size_t digests_size(std::span<const HashAlgorithm> algorithms) {
  std::size_t size = 0;
  for (const HashAlgorithm algorithm : algorithms) size += digest_length(algorithm);
  return size;
}

Status hash_file_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                      ConsoleProgress* bar, std::span<std::byte> out) {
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
    auto read = file->read_next_chunk(chunk);
    if (!read) return fail(std::move(read.error()));
    const std::size_t n = *read;
    if (n == 0) break;
    const auto bytes = chunk.first(n);
    for (DigestState& state : states) state.update(bytes);
    if (bar != nullptr) bar->advance(n);
  }

  for (DigestState& state : states) {
    const std::size_t length = digest_length(state.algorithm());
    if (!std::move(state).finalize(out.first(length))) return fail(state.failure());
    out = out.subspan(length);
  }
  return {};
}

Result<std::vector<DigestResult>> hash_file(platform::PathView path,
                                            std::span<const HashAlgorithm> algorithms,
                                            ConsoleProgress* bar) {
  std::vector<std::byte> bytes(digests_size(algorithms));
  if (auto hashed = hash_file_into(path, algorithms, bar, bytes); !hashed) {
    return fail(std::move(hashed.error()));
  }
  std::vector<DigestResult> digests;
  digests.reserve(algorithms.size());
  std::span<const std::byte> rest = bytes;
  for (const HashAlgorithm algorithm : algorithms) {
    const std::size_t length = digest_length(algorithm);
    digests.push_back({algorithm, to_lower_hex(rest.first(length))});
    rest = rest.subspan(length);
  }
  return digests;
}

}  // namespace quenvale
