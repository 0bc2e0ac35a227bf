#pragma once
/// One result of a run: which digest, by which algorithm, of which file.
///
/// A plain value that owns its three UTF-8 texts; the field order (hash,
/// algorithm, file display) is the order of every file that holds records.

#include <string>

namespace quenvale {

struct TempRecordOwned {
  std::string hash;          // lower-case hexadecimal
  std::string algorithm;     // the algorithm's display name
  std::string file_display;  // the file's display path

  friend bool operator==(const TempRecordOwned&, const TempRecordOwned&) = default;
};

}  // namespace quenvale
