/*
 * Chooses which file holds a checksum list and loads it whole into memory, unparsed. A ".txt" path
 * gives way to the ".csv" of the same stem beside it when that is a regular file. The syntax then
 * follows the path chosen, not the one given, and a failed read returns an error naming that
 * chosen path.
 */
#include "verify/list_file.hpp"

#include <span>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace quenvale::verify {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// `extension` must be lower case with its dot, since only the path's side is folded: "LIST.TXT"
// matches ".txt".
bool has_extension(const platform::Path& path, std::string_view extension) {
  const std::string text = platform::path_text(path.extension());
  if (text.size() != extension.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != extension[i]) return false;
  }
  return true;
}

// A failed lookup counts as no file, so `list_to_read` falls back to the path it was given.
bool is_file(const platform::Path& path) {
  const auto info = platform::file_info(path);
  return info && info->kind == platform::FileKind::File;
}

Result<std::string> read_whole(const platform::Path& path) {
  auto before = platform::file_info(path);
  if (!before) return fail(std::move(before.error()));
  if (before->kind == platform::FileKind::Directory) {
    return fail("é um diretório, não um arquivo");
  }
  // Tested before the open, because opening a FIFO can block until a writer appears.
  if (before->kind != platform::FileKind::File) {
    return fail("não é um arquivo comum (é um dispositivo, um FIFO ou um soquete)");
  }
  if (before->size > MAX_LIST_BYTES) {
    return fail(fmt::format("a lista tem mais de {} MiB", MAX_LIST_BYTES >> 20));
  }
  auto file = platform::File::open_read(path);
  if (!file) return fail(std::move(file.error()));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(before->size));
  for (;;) {
    const std::size_t start = bytes.size();
    // Room for a full chunk is added, then cut back to what arrived, so short reads leave no gap.
    bytes.resize(start + READ_CHUNK);
    auto read = file->read(std::as_writable_bytes(std::span(bytes).subspan(start)));
    if (!read) return fail(std::move(read.error()));
    bytes.resize(start + *read);
    if (*read == 0) break;
    if (bytes.size() > before->size) break;  // growing: no need to read on
  }
  auto after = platform::file_info(path);
  if (!after) return fail(std::move(after.error()));
  // Both sizes matter: 100 bytes expected and read, but 140 on disk afterwards, means a writer was
  // still appending.
  if (bytes.size() != before->size || after->size != before->size) {
    return fail("a lista mudou enquanto era lida; verifique de novo quando ela estiver completa");
  }
  return bytes;
}

}  // namespace

platform::Path list_to_read(const platform::Path& given) {
  if (!has_extension(given, ".txt")) return given;
  platform::Path csv = given;
  csv.replace_extension(".csv");
  return is_file(csv) ? csv : given;
}

Result<ListFile> read_list_file(const platform::Path& given) {
  ListFile list;
  list.path = list_to_read(given);
  list.syntax = has_extension(list.path, ".csv") ? ListSyntax::Csv : ListSyntax::Lines;
  auto bytes = read_whole(list.path);
  if (!bytes) {
    return fail(std::move(bytes.error())
                    .context(fmt::format("Não foi possível ler a lista: {}",
                                         platform::path_text(list.path))));
  }
  list.bytes = std::move(*bytes);
  return list;
}

}  // namespace quenvale::verify
