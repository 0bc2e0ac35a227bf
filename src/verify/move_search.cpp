#include "verify/move_search.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "hashing/digest_state.hpp"
#include "platform/files.hpp"
#include "verify/record_comparison.hpp"

namespace quenvale::verify {

namespace {

// The digest of no bytes, per algorithm: an empty file identifies nothing.
class EmptyDigests {
 public:
  bool is_empty(HashAlgorithm algorithm, std::span<const std::byte> digest) {
    auto& known = digests_[static_cast<std::size_t>(algorithm)];
    if (known.empty()) {
      known.resize(digest_length(algorithm));
      DigestState state = DigestState::create(algorithm);
      if (!state.finalize(known)) known.assign(digest_length(algorithm), std::byte{0});
    }
    return std::equal(known.begin(), known.end(), digest.begin(), digest.end());
  }

 private:
  std::array<std::vector<std::byte>, ALGORITHM_COUNT> digests_;
};

// The last name of a list's name, where a move to a file of that name is
// looked for first.
std::string_view last_name(std::string_view name) {
  const auto separator = std::find_if(name.rbegin(), name.rend(), [](char c) {
    return c == '/' || platform::is_separator(static_cast<platform::NativeChar>(c));
  });
  return name.substr(static_cast<std::size_t>(name.rend() - separator));
}

// The records that can move: missing, every entry's algorithm known, not
// empty.
std::vector<std::uint32_t> movable_records(const ChecksumList& list,
                                           std::span<const ListRecord> records,
                                           const TreeCheck& check) {
  EmptyDigests empty;
  std::vector<std::uint32_t> missing;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (check.records[r].outcome != Outcome::Missing) continue;
    const ListRecord& record = records[r];
    const bool settled = std::all_of(
        list.entries.begin() + static_cast<std::ptrdiff_t>(record.first_entry),
        list.entries.begin() + static_cast<std::ptrdiff_t>(record.first_entry + record.entry_count),
        [](const ListEntry& e) { return e.algorithm.has_value(); });
    if (!settled) continue;
    const ListEntry& first = list.entries[record.first_entry];
    if (empty.is_empty(*first.algorithm, list.digest(record.first_entry))) continue;
    missing.push_back(static_cast<std::uint32_t>(r));
  }
  return missing;
}

struct Candidate {
  std::uint32_t position;  // in the candidates given
  bool same_name;          // a missing record's last name
  std::uint64_t size;
};

std::string last_name_of(const platform::PathList& listed, std::uint32_t position) {
  return platform::native_to_utf8(platform::final_name(listed[position]));
}

}  // namespace

std::vector<bool> find_moves(const ChecksumList& list, std::span<const ListRecord> records,
                             const EntryMatching& matching, const platform::PathList& listed,
                             std::span<const std::uint32_t> candidates, const DrawTarget& target,
                             HashingRounds& rounds, TreeCheck& check) {
  std::vector<bool> moved_to(candidates.size(), false);
  std::vector<std::uint32_t> missing = movable_records(list, records, check);
  if (missing.empty() || candidates.empty()) return moved_to;
  AlgorithmSet set;
  std::unordered_set<std::string_view> missing_names;
  for (const std::uint32_t r : missing) {
    set |= algorithms_of(list, records[r]);
    missing_names.insert(last_name(list.names[records[r].first_entry]));
  }

  std::vector<Candidate> order;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto info = platform::file_info(listed.path(candidates[c]));
    // An empty file holds no record that can move.
    if (info && info->size == 0) continue;
    order.push_back({static_cast<std::uint32_t>(c),
                     missing_names.contains(last_name_of(listed, candidates[c])),
                     info ? info->size : UINT64_MAX});
  }
  // Ties keep the candidates' order. (Not std::stable_sort: this standard
  // library's uses get_temporary_buffer, which clang reports as deprecated.)
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    if (a.same_name != b.same_name) return a.same_name;
    if (a.size != b.size) return a.size < b.size;
    return a.position < b.position;
  });

  const std::vector<HashAlgorithm> algorithms = set.algorithms();
  ContentIndex index(list, records, rounds, algorithms);
  std::vector<std::uint32_t> candidate_of_file;  // by file position, less the first
  std::uint32_t first_file = rounds.size();
  std::size_t from = 0;
  std::uint64_t wave_bytes = std::uint64_t{64} << 20;
  std::size_t wave_files = 256;
  while (!missing.empty() && from < order.size()) {
    // The next wave: every candidate of a missing name at once, then the
    // smallest files, twice as many (or as large) each time.
    std::size_t to = from;
    if (order[from].same_name) {
      while (to < order.size() && order[to].same_name) ++to;
    } else {
      // A file larger than what is left of the wave waits for a wave of its
      // own, unless it opens one: a small moved file is found before a large
      // unrelated one is read.
      std::uint64_t bytes = 0;
      while (to < order.size() && to - from < wave_files &&
             (to == from || (bytes <= wave_bytes && order[to].size <= wave_bytes - bytes))) {
        bytes = order[to].size > UINT64_MAX - bytes ? UINT64_MAX : bytes + order[to].size;
        ++to;
      }
      wave_bytes *= 2;
      wave_files *= 2;
    }
    HashingRound& round =
        rounds.start(algorithms, listed.typed_size(), target,
                     BarStatus::Texts{"Procurando arquivos movidos...", "Busca concluída."});
    for (std::size_t c = from; c < to; ++c) {
      rounds.add(listed.path(candidates[order[c].position]), candidates[order[c].position]);
      candidate_of_file.push_back(order[c].position);
    }
    round.finish();
    for (std::size_t c = from; c < to; ++c) {
      const auto file =
          static_cast<std::uint32_t>(first_file + candidate_of_file.size() - (to - c));
      index.add(file, order[c].same_name ? last_name_of(listed, candidates[order[c].position])
                                         : std::string());
    }
    from = to;
    std::erase_if(missing, [&](std::uint32_t r) {
      const auto file = index.take(r, last_name(list.names[records[r].first_entry]));
      if (!file) return false;
      moved_to[candidate_of_file[*file - first_file]] = true;
      set_outcome(check, r, Outcome::Moved, matching.in_list_form(rounds[*file].path()));
      return true;
    });
  }
  return moved_to;
}

}  // namespace quenvale::verify
