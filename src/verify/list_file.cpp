/*
 * Loads a checksum list whole into memory, from a path or from a stream, and settles which syntax
 * its bytes are in. For a path, the given file is read first, then a .txt or .csv twin beside it
 * if there is one, and the two are compared to decide which is returned or whether they conflict.
 * Expected failures come back as error results, with the Portuguese context added by the outer
 * readers.
 */
#include "verify/list_file.hpp"

#include <istream>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "results/output_names.hpp"

namespace quenvale::verify {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// Folds only A to Z, so ".TXT" matches ".txt". `extension` must be passed in lower case, with its
// dot.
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

bool is_file(const platform::Path& path) {
  const auto info = platform::file_info(path);
  return info && info->kind == platform::FileKind::File;
}

constexpr std::string_view INPUT_UNREADABLE = "Não foi possível ler a lista da entrada padrão";

// The shift by 20 turns bytes into MiB: the limit of 2^30 bytes is shown as 1024.
std::string too_large() { return fmt::format("a lista tem mais de {} MiB", MAX_LIST_BYTES >> 20); }

// Returns errors without the list's path, so that a failure on the twin can be dropped and one on
// the given file gets its context in `read_named`.
Result<std::string> read_whole(const platform::Path& path) {
  auto before = platform::file_info(path);
  if (!before) return fail(std::move(before.error()));
  if (before->kind == platform::FileKind::Directory) {
    return fail(std::string(IS_A_DIRECTORY));
  }
  // Checked before opening, since opening a FIFO can block until a writer appears.
  if (before->kind != platform::FileKind::File) {
    return fail(std::string(IS_NO_REGULAR_FILE));
  }
  if (before->size > MAX_LIST_BYTES) return fail(too_large());
  auto file = platform::File::open_read(path);
  if (!file) return fail(std::move(file.error()));
  // One byte more than the size, which only a file that grew fills: the
  // bytes land where they stay, without a larger buffer to copy them into,
  // nor room cleared first that the read then fills.
  std::string bytes;
  std::optional<Error> failed;
  // The callback's return value becomes the string's length, so a short read leaves no unread tail
  // in it.
  bytes.resize_and_overwrite(
      static_cast<std::size_t>(before->size) + 1, [&](char* data, std::size_t room) {
        platform::expect_filled(data, room);
        std::size_t filled = 0;
        while (filled < room) {
          auto read = file->read(std::as_writable_bytes(std::span(data + filled, room - filled)));
          if (!read) {
            failed = std::move(read.error());
            break;
          }
          // Zero bytes means end of file; a shorter read than asked for just goes round again.
          if (*read == 0) break;
          filled += *read;
        }
        return filled;
      });
  if (failed) return fail(std::move(*failed));
  auto after = platform::file_info(path);
  if (!after) return fail(std::move(after.error()));
  // With a size of 100 the room is 101: a file that grew in time yields 101 bytes, one cut to 80
  // yields 80. The second size also catches growth after the last read.
  if (bytes.size() != before->size || after->size != before->size) {
    return fail("a lista mudou enquanto era lida; verifique de novo quando ela estiver completa");
  }
  return bytes;
}

Result<std::string> read_named(const platform::Path& path) {
  auto bytes = read_whole(path);
  if (!bytes) {
    return fail(
        std::move(bytes.error())
            .context(fmt::format("Não foi possível ler a lista: {}", platform::path_text(path))));
  }
  return bytes;
}

bool is_run_output(const platform::Path& path) {
  return is_checksum_file_name(platform::native_to_utf8(platform::final_name(path.native())));
}

// The other file of the pair a list may belong to: the .csv beside a .txt,
// the .txt beside the .csv of a Quenvale run.
std::optional<platform::Path> twin_of(const platform::Path& given) {
  const bool text = has_extension(given, ".txt");
  // Any .txt may have a twin, but a .csv only when its name is that of a run's output; another
  // .csv stands alone.
  if (!text && !(has_extension(given, ".csv") && is_run_output(given))) return std::nullopt;
  platform::Path twin = given;
  twin.replace_extension(text ? ".csv" : ".txt");
  return twin;
}

}  // namespace

// The given file must be readable, whatever its twin holds.
Result<ListFile> read_list_file(const platform::Path& given) {
  const bool given_csv = has_extension(given, ".csv");
  auto bytes = read_named(given);
  if (!bytes) return fail(std::move(bytes.error()));
  ListFile list{given, given_csv ? ListSyntax::Csv : ListSyntax::Lines, std::move(*bytes)};
  const auto twin = twin_of(given);
  if (!twin || !is_file(*twin)) return list;
  // A twin that cannot be read leaves the list given as it is.
  auto twin_bytes = read_whole(*twin);
  if (!twin_bytes) return list;
  // These refer to whichever buffer holds each syntax, so neither buffer may be moved from before
  // the comparison is done.
  const std::string& csv = given_csv ? list.bytes : *twin_bytes;
  const std::string& text = given_csv ? *twin_bytes : list.bytes;
  if (csv_gives_text(csv, text)) {
    // A given CSV is already in `list`; only a given .txt is swapped, path and syntax included,
    // for its twin.
    if (!given_csv) list = ListFile{*twin, ListSyntax::Csv, std::move(*twin_bytes)};
    return list;
  }
  // Reached only when the two disagree. Outside a run's output names, a .csv beside a .txt may be
  // unrelated, so the given list is kept.
  if (is_run_output(given)) {
    const platform::Path& text_path = given_csv ? *twin : given;
    const platform::Path& csv_path = given_csv ? given : *twin;
    return fail(fmt::format(
        "As listas {} e {}, do mesmo cálculo, não têm as mesmas entradas: uma delas ficou "
        "incompleta (o cálculo foi interrompido ou falhou ao gravá-la)",
        platform::path_text(text_path), platform::path_text(csv_path)));
  }
  return list;
}

Result<ListFile> read_list_input(std::istream& in) {
  ListFile list;
  for (;;) {
    const std::size_t start = list.bytes.size();
    list.bytes.resize(start + READ_CHUNK);
    in.read(list.bytes.data() + start, static_cast<std::streamsize>(READ_CHUNK));
    // Trims the chunk to what arrived. For 2.5 MiB of input the third read brings 0.5 MiB and ends
    // the loop with 2.5 MiB held.
    list.bytes.resize(start + static_cast<std::size_t>(in.gcount()));
    // Tested after each chunk, so endless input is stopped at most one chunk past the limit.
    if (list.bytes.size() > MAX_LIST_BYTES) {
      return fail(Error(too_large()).context(std::string(INPUT_UNREADABLE)));
    }
    if (!in) break;
  }
  // A short last read also puts the stream in a failed state, so only the bad bit tells a real
  // read error from the end of input.
  if (in.bad()) {
    return fail(Error("falha de leitura").context(std::string(INPUT_UNREADABLE)));
  }
  list.syntax = syntax_of(list.bytes);
  return list;
}

}  // namespace quenvale::verify
