#include "verify/entry_matching.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/memory.hpp"

namespace quenvale::verify {

namespace {

using platform::NativeChar;
using platform::NativeView;
using platform::PathView;

// Targets after the next one that a listed file is held against before it is
// looked up: files deleted since the list was made leave a few unmatched.
constexpr std::size_t MERGE_LOOKAHEAD = 8;

// The part of a listed path below the directory, without leading separators.
NativeView below_directory(PathView path, const platform::Path& directory) {
  NativeView rest = path.native();
  const NativeView base = directory.native();
  if (rest.starts_with(base)) rest.remove_prefix(base.size());
  while (!rest.empty() && platform::is_separator(rest.front())) rest.remove_prefix(1);
  return rest;
}

std::size_t slot_of(std::string_view key, std::size_t mask) {
  return std::hash<std::string_view>{}(key)&mask;
}

}  // namespace

EntryMatching::EntryMatching(const ChecksumList& list, std::span<const ListRecord> records,
                             NameContext context, platform::Path directory)
    : list_(list),
      records_(records),
      context_(std::move(context)),
      directory_(std::move(directory)),
      placer_(context_) {
  place(list, records);
}

void EntryMatching::place(const ChecksumList& list, std::span<const ListRecord> records) {
  // Room for a target a record and an index for each kind a record has, told
  // to the system before it is filled (see `platform::expect_filled`).
  const auto filled_with = [](std::vector<std::uint32_t>& v, std::size_t size) {
    v.reserve(size);
    platform::expect_filled(v);
    v.assign(size, NO_POSITION);
  };
  filled_with(record_target_, records.size());
  filled_with(next_record_, records.size());
  targets_.reserve(records.size());
  platform::expect_filled(targets_);
  std::array<bool, KEY_KINDS> kind_present{};
  for (const ListRecord& record : records) {
    const bool quenvale = list.entries[record.first_entry].format == ListFormat::Quenvale;
    kind_present[static_cast<std::size_t>(quenvale ? context_.quenvale_kind : KeyKind::Path)] =
        true;
  }
  const std::size_t index_size = std::bit_ceil(std::max<std::size_t>(2 * records.size(), 16));
  for (std::size_t kind = 0; kind < KEY_KINDS; ++kind) {
    filled_with(indexes_[kind].slots, kind_present[kind] ? index_size : 1);
  }
  std::vector<std::uint32_t> last_record;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::string_view name = list.names[records[r].first_entry];
    const EntryPlace place = placer_.place(list.entries[records[r].first_entry], name);
    if (place.outside) continue;
    const auto kind = static_cast<std::size_t>(place.kind);
    // A path whose key is its name as written, as most are, keeps no copy.
    std::uint32_t key_index = NO_POSITION;
    std::string_view key = name;
    if (place.kind == KeyKind::Path && placer_.key() != name) {
      key_index = static_cast<std::uint32_t>(path_keys_.size());
      path_keys_.push_back(placer_.key());
      key = path_keys_[key_index];
    }
    if (!kind_used_[kind]) ++kinds_used_;
    kind_used_[kind] = true;
    std::uint32_t& slot = slot_for(place.kind, key);
    if (slot == NO_POSITION) {
      slot = static_cast<std::uint32_t>(targets_.size());
      targets_.push_back({static_cast<std::uint32_t>(r), 1, NO_POSITION, NO_POSITION, key_index,
                          place.kind, place.directly_in});
      last_record.push_back(static_cast<std::uint32_t>(r));
    } else {
      next_record_[last_record[slot]] = static_cast<std::uint32_t>(r);
      last_record[slot] = static_cast<std::uint32_t>(r);
      ++targets_[slot].record_count;
      if (place.kind == KeyKind::QuenvaleName) name_repeated_ = true;
    }
    record_target_[r] = slot;
  }
}

std::vector<std::uint32_t> EntryMatching::records_of(const Target& target) const {
  std::vector<std::uint32_t> records;
  records.reserve(target.record_count);
  for (std::uint32_t r = target.first_record; r != NO_POSITION; r = next_record_[r]) {
    records.push_back(r);
  }
  return records;
}

std::vector<std::uint32_t> EntryMatching::files_of(const Target& target) const {
  std::vector<std::uint32_t> files;
  if (target.file != NO_POSITION) files.push_back(target.file);
  if (target.more != NO_POSITION) {
    const auto& more = more_files_[target.more];
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::string_view EntryMatching::key(const Target& target) const {
  if (target.path_key != NO_POSITION) return path_keys_[target.path_key];
  return list_.names[records_[target.first_record].first_entry];
}

bool EntryMatching::path_below_directory() const {
  return std::any_of(targets_.begin(), targets_.end(), [](const Target& t) {
    return t.kind != KeyKind::QuenvaleName && !t.directly_in;
  });
}

bool EntryMatching::all_directly_in() const {
  return std::all_of(targets_.begin(), targets_.end(),
                     [](const Target& t) { return t.directly_in; });
}

// Whether the part of a listed path below the directory has the key, where
// paths are bytes: it is the key of a path, and of Quenvale's relative form
// less its leading "/"; a bare name is its last name. A name that is no UTF-8
// meets none of Quenvale's keys here, which hold its lossy form: the look-up
// tells. No answer where paths are not bytes.
template <typename View>
std::optional<bool> has_key(KeyKind kind, std::string_view key, View below) {
  if constexpr (std::is_same_v<typename View::value_type, char>) {
    switch (kind) {
      case KeyKind::Path: return key == below;
      case KeyKind::QuenvaleRelative:
        if (key.starts_with('/')) return key.substr(1) == below;
        return key == below && below.find('/') == View::npos;
      case KeyKind::QuenvaleName: return key == platform::final_name(below);
    }
    return false;
  } else {
    return std::nullopt;
  }
}

// Whether the listed file has the target's key, without making it where
// paths are bytes.
bool EntryMatching::merges(const Target& target, PathView path) const {
  const std::string_view key = this->key(target);
  if (const auto fast = has_key(target.kind, key, below_directory(path, directory_))) return *fast;
  return listed_key(target.kind, path, directory_) == key;
}

// The slot of `key`: the one that holds its target, or the free one where
// it goes.
std::uint32_t& EntryMatching::slot_for(KeyKind kind, std::string_view key) {
  std::vector<std::uint32_t>& slots = indexes_[static_cast<std::size_t>(kind)].slots;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = slot_of(key, mask);; slot = (slot + 1) & mask) {
    const std::uint32_t t = slots[slot];
    if (t == NO_POSITION || this->key(targets_[t]) == key) return slots[slot];
  }
}

std::optional<std::uint32_t> EntryMatching::look_up(KeyKind kind, std::string_view key) {
  const std::uint32_t t = slot_for(kind, key);
  if (t == NO_POSITION) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> EntryMatching::find(KeyKind kind, std::string_view key) {
  if (!uses(kind)) return std::nullopt;
  return look_up(kind, key);
}

std::span<const std::uint32_t> EntryMatching::targets_of(PathView path, bool names_only) {
  const bool merge = kinds_used_ == 1 && (!names_only || uses(KeyKind::QuenvaleName));
  if (merge) {
    const std::size_t end = std::min(targets_.size(), next_target_ + 1 + MERGE_LOOKAHEAD);
    for (std::size_t t = next_target_; t < end; ++t) {
      if (!merges(targets_[t], path)) continue;
      next_target_ = t + 1;
      hits_[0] = static_cast<std::uint32_t>(t);
      return {hits_.data(), 1};
    }
  }
  std::size_t count = 0;
  for (std::size_t kind = 0; kind < KEY_KINDS; ++kind) {
    if (!kind_used_[kind]) continue;
    if (names_only && kind != static_cast<std::size_t>(KeyKind::QuenvaleName)) continue;
    const auto k = static_cast<KeyKind>(kind);
    const auto found = look_up(k, listed_key(k, path, directory_));
    if (!found) continue;
    hits_[count++] = *found;
    next_target_ = std::max<std::size_t>(next_target_, *found + 1);
  }
  return {hits_.data(), count};
}

void EntryMatching::give(Target& target, std::uint32_t file, bool below) {
  if (target.kind != KeyKind::QuenvaleName || !below) {
    target.file = file;
    return;
  }
  if (target.more == NO_POSITION) {
    target.more = static_cast<std::uint32_t>(more_files_.size());
    more_files_.emplace_back();
  }
  more_files_[target.more].push_back(file);
}

namespace {

// The path below `directory` of the file a key names, where paths are bytes:
// the key's names are the path's, "/" its separator (Quenvale's relative
// form less its leading one). No answer where paths are not bytes.
template <typename String>
bool joined_key(String& out, const platform::Path& directory, KeyKind kind, std::string_view key) {
  if constexpr (std::is_same_v<typename String::value_type, char>) {
    if (kind == KeyKind::QuenvaleRelative && key.starts_with('/')) key.remove_prefix(1);
    out.assign(directory.native());
    if (platform::needs_separator_after(out)) out.push_back(platform::SEPARATOR);
    out.append(key);
    return true;
  } else {
    return false;
  }
}

}  // namespace

bool EntryMatching::path_into(const Target& target, platform::NativeString& out) {
  const std::size_t first = records_[target.first_record].first_entry;
  // Quenvale's keys are its names, "/" between them only where the system
  // takes it as its separator.
  const bool key_is_path = target.kind == KeyKind::Path || !platform::is_separator('\\');
  if (key_is_path && joined_key(out, directory_, target.kind, key(target))) return true;
  auto path = placer_.path_below(directory_, list_.entries[first], list_.names[first]);
  if (!path) return false;
  out = std::move(*path);
  return true;
}

std::optional<platform::NativeString> EntryMatching::path_of(const Target& target) {
  platform::NativeString path;
  if (!path_into(target, path)) return std::nullopt;
  return path;
}

std::string EntryMatching::in_list_form(PathView path) const {
  const bool quenvale = uses(KeyKind::QuenvaleRelative) || uses(KeyKind::QuenvaleName);
  return quenvale ? listed_key(KeyKind::QuenvaleRelative, path, directory_)
                  : shown_below(path, directory_);
}

}  // namespace quenvale::verify
