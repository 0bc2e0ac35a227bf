// POSIX paths: bytes as the system holds them, "/" between components.

#include "platform/paths.hpp"

#include "common/text.hpp"

namespace quenvale::platform {

std::string native_to_utf8(NativeView native) { return lossy_utf8(native); }

Path typed_path(std::string_view answer) { return Path(std::string(answer)); }

bool is_separator(NativeChar c) { return c == '/'; }

bool needs_separator_after(NativeView directory) {
  // A slash after an empty directory would turn the relative name "a" into the absolute path "/a".
  return !directory.empty() && directory.back() != '/';
}

NativeView final_name(NativeView path) {
  const std::size_t slash = path.rfind('/');
  // The result borrows from `path`. Trailing slashes are not skipped: "a/b" gives "b", but "a/b/"
  // leaves an empty name.
  const NativeView name = slash == NativeView::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

}  // namespace quenvale::platform
