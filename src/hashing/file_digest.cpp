#include "hashing/file_digest.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "hashing/digest_state.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace quenvale {

// A fresh 16 MiB buffer per file costs more than hashing a small file (the
// allocator maps and faults in new pages each time), so it is kept from file
// to file. Only the bytes a read delivered are ever used: no zero-fill.
struct HashingScratch::Parts {
  platform::ReadBuffer buffer{READ_BUFFER_SIZE};
  platform::FileOpener opener;
  std::vector<HashAlgorithm> algorithms;  // of `states`
  std::vector<DigestState> states;

  // The digest states of the last file, set up again for the next one when
  // it asks for the same algorithms, as every file of a batch does.
  std::span<DigestState> states_for(std::span<const HashAlgorithm> selection) {
    if (std::ranges::equal(algorithms, selection)) {
      for (DigestState& state : states) state.restart();
      return states;
    }
    algorithms.clear();
    states.clear();
    for (const HashAlgorithm algorithm : selection)
      states.push_back(DigestState::create(algorithm));
    algorithms.assign(selection.begin(), selection.end());
    return states;
  }
};

HashingScratch::HashingScratch() : parts_(std::make_unique<Parts>()) {}
HashingScratch::~HashingScratch() = default;

namespace {

// The scratch of a thread that brings none. Kept for the thread's life: the
// threads that hash many files bring their own, since objects kept per thread
// and destroyed as one ends break the MinGW runtime's end of a thread.
HashingScratch& thread_scratch() {
  thread_local HashingScratch scratch;
  return scratch;
}

}  // namespace

Status hash_file_into(platform::PathView path, std::span<const HashAlgorithm> algorithms,
                      ProgressSink* progress, std::span<std::byte> out, HashingSignals signals) {
  HashingScratch::Parts& scratch =
      (signals.scratch != nullptr ? *signals.scratch : thread_scratch()).parts();
  auto file = scratch.opener.open_read(path);
  if (!file) return fail(std::move(file.error()).context("Não foi possível abrir o arquivo."));

  const std::span<DigestState> states = scratch.states_for(algorithms);
  for (const DigestState& state : states) {
    // A state the digest library refused would only waste the read.
    if (!state.failure().empty()) return fail(state.failure());
  }

  const std::span<std::byte> chunk = scratch.buffer.bytes();
  platform::FirstRead* first_read = signals.first_read;  // the first chunk's alone
  for (;;) {
    if (signals.stop != nullptr && signals.stop->load(std::memory_order_relaxed)) {
      return fail(std::string(HASHING_STOPPED));
    }
    auto read = file->read_next_chunk(chunk, std::exchange(first_read, nullptr));
    if (!read) return fail(std::move(read.error()));
    const std::size_t n = *read;
    if (n == 0) break;
    const auto bytes = chunk.first(n);
    for (DigestState& state : states) state.update(bytes);
    if (progress != nullptr) progress->advance(n);
  }

  for (DigestState& state : states) {
    const std::size_t length = digest_length(state.algorithm());
    if (!state.finalize(out.first(length))) return fail(state.failure());
    out = out.subspan(length);
  }
  return {};
}

Result<std::vector<DigestResult>> hash_file(platform::PathView path,
                                            std::span<const HashAlgorithm> algorithms,
                                            ProgressSink* progress) {
  std::vector<std::byte> bytes(digests_size(algorithms));
  if (auto hashed = hash_file_into(path, algorithms, progress, bytes); !hashed) {
    return fail(std::move(hashed.error()));
  }
  return digest_results(algorithms, bytes);
}

std::vector<DigestResult> digest_results(std::span<const HashAlgorithm> algorithms,
                                         std::span<const std::byte> digests) {
  std::vector<DigestResult> results;
  results.reserve(algorithms.size());
  for (const HashAlgorithm algorithm : algorithms) {
    const std::size_t length = digest_length(algorithm);
    results.push_back({algorithm, to_lower_hex(digests.first(length))});
    digests = digests.subspan(length);
  }
  return results;
}

}  // namespace quenvale
