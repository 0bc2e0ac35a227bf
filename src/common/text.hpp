#pragma once
/// Unicode text helpers over UTF-8 byte strings (ICU underneath).
///
/// All functions are pure and safe from any thread.

#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quenvale {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// `bytes` as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// A path's native text as UTF-8, ill-formed parts as U+FFFD.
std::string path_text(platform::PathView path);

/// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t code_point);

/// `text` without White_Space characters at either end. REQUIRES: valid UTF-8.
std::string_view trim_white_space(std::string_view text);

/// True when every byte is ASCII.
bool is_ascii(std::string_view text);

/// Full Unicode default lower-case mapping (root locale; final sigma, U+0130).
/// Plain ASCII text takes a fast path with the same result. REQUIRES: valid UTF-8.
std::string to_lower(std::string_view text);

}  // namespace quenvale
