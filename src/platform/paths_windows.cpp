// Windows paths: UTF-16 text, "\\" or "/" between components, and the long
// form the system calls take.

#include "platform/paths.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "platform/windows_paths.hpp"
#include "platform/windows_support.hpp"

namespace quenvale::platform {

namespace windows {

void append_utf8(std::string& out, std::wstring_view wide) {
  append_utf16_as_utf8(out, {reinterpret_cast<const char16_t*>(wide.data()), wide.size()});
}

std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  if (needed > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

bool starts_with_prefix(NativeView path, NativeView prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const bool both_separators = is_separator(path[i]) && is_separator(prefix[i]);
    if (!both_separators && path[i] != prefix[i]) return false;
  }
  return true;
}

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

namespace {

// `path` made absolute as the system resolves what is typed: the current
// directory, a drive's own current directory ("C:pasta"), "." and "..", "/"
// as "\", trailing dots and spaces, device names ("aux" is "\\.\aux").
std::optional<NativeString> full_path_name(NativeView path) {
  const NativeString typed(path.empty() ? NativeView(L".") : path);
  NativeString absolute(std::max<std::size_t>(typed.size() + MAX_PATH, 1024), L'\0');
  for (;;) {
    const DWORD needed = ::GetFullPathNameW(typed.c_str(), static_cast<DWORD>(absolute.size()),
                                            absolute.data(), nullptr);
    if (needed == 0) return std::nullopt;
    if (needed < absolute.size()) {
      absolute.resize(needed);
      return absolute;
    }
    absolute.resize(needed);  // `needed` counts the NUL when the buffer was short
  }
}

// The `\\?\` form of `absolute`, a full path that is not a device path.
NativeString prefixed(NativeString absolute) {
  if (absolute.starts_with(L"\\\\?\\")) return absolute;  // "//?/" typed gives this too
  if (starts_with_prefix(absolute, L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

NativeView without_trailing_separators(NativeView path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

// The entry of the exact name typed last in `path`, in the `\\?\` form, when
// the system's reading `system` named something else (it strips trailing dots
// and spaces, and takes "aux" or "nul.log" for a device) and the folder holds
// an entry of that exact name: that entry is what the user named. Only that
// last name is looked up; the folders above it are read as the system reads
// them.
std::optional<NativeString> typed_entry(NativeView path, const NativeString& system) {
  const NativeView named = without_trailing_separators(path);  // a folder typed as "s.\"
  const NativeView name = final_name(named);
  if (name.empty()) return std::nullopt;
  const NativeView read = without_trailing_separators(system);
  const bool same_name = read.size() > name.size() && read.ends_with(name) &&
                         is_separator(read[read.size() - name.size() - 1]);
  if (same_name && !is_device_form(system)) return std::nullopt;
  auto folder = full_path_name(named.substr(0, named.size() - name.size()));
  if (!folder || is_device_form(*folder)) return std::nullopt;
  NativeString entry = prefixed(std::move(*folder));
  if (!is_separator(entry.back())) entry.push_back(L'\\');
  entry.append(name);
  if (::GetFileAttributesW(entry.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (named.size() < path.size()) entry.push_back(L'\\');
  return entry;
}

// The system form of a path typed whole. Only the exact "\\?\" prefix stands
// as typed: any other spelling of it ("//?/", "\\?/") is resolved like any
// path, names and all, by the system.
std::optional<NativeString> typed_long_form(NativeView path) {
  if (path.starts_with(L"\\\\?\\") || is_device_form(path)) return NativeString(path);
  auto absolute = full_path_name(path);
  if (!absolute) return std::nullopt;
  if (auto entry = typed_entry(path, *absolute)) return entry;
  if (is_device_form(*absolute)) return absolute;  // "NUL", "CON" and friends
  return prefixed(std::move(*absolute));
}

}  // namespace

std::optional<NativeString> long_path_form(NativeView path, std::size_t typed_size) {
  const NativeView typed = path.substr(0, typed_size);
  NativeView listed = path.substr(typed.size());
  if (listed.empty()) return typed_long_form(typed);
  // The typed part resolved once, a typed "\\.\" path too: the system would
  // otherwise resolve it again, names and all.
  auto base = is_device_form(typed) ? full_path_name(typed) : typed_long_form(typed);
  if (!base) return std::nullopt;
  // Only the "\\?\" form reaches the system unresolved, so the names stay as
  // listed.
  if (is_device_form(*base)) base->replace(0, 4, L"\\\\?\\");
  while (!listed.empty() && is_separator(listed.front())) listed.remove_prefix(1);
  if (!is_separator(base->back())) base->push_back(L'\\');
  base->append(listed);
  return base;
}

bool running_under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace windows

namespace {

bool is_bare_drive(NativeView path) {
  return path.size() == 2 && windows::is_drive_letter(path[0]) && path[1] == L':';
}

}  // namespace

std::string native_to_utf8(NativeView native) {
  std::string text;
  text.reserve(native.size());
  windows::append_utf8(text, native);
  return text;
}

Path typed_path(std::string_view answer) {
  // Explorer's "copy as path" quotes the path; a Windows name cannot hold '"'.
  if (answer.size() >= 2 && answer.front() == '"' && answer.back() == '"') {
    answer = answer.substr(1, answer.size() - 2);
  }
  return Path(windows::utf8_to_wide(answer));
}

bool is_separator(NativeChar c) { return c == L'\\' || c == L'/'; }

bool needs_separator_after(NativeView directory) {
  return !directory.empty() && !is_separator(directory.back()) && !is_bare_drive(directory);
}

NativeView final_name(NativeView path) {
  std::size_t start = 0;
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      start = i;
      break;
    }
  }
  // "C:name" names "name" relative to the drive's current directory.
  if (start == 0 && path.size() >= 2 && windows::is_drive_letter(path[0]) && path[1] == L':') {
    start = 2;
  }
  const NativeView name = path.substr(start);
  if (name.empty() || name == L"." || name == L"..") return {};
  return name;
}

}  // namespace quenvale::platform
