#pragma once
/// The start of standard input, where a file may carry its encoding's
/// signature. Both platform sources build their standard input on this; its
/// tests reach it directly. Nothing above src/platform includes this header.

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

namespace quenvale::platform {

/// Passes on the bytes of `source`, except a UTF-8 byte-order mark at the very
/// start of them. Notepad and PowerShell's `Set-Content -Encoding UTF8` begin
/// a text file with one; it marks the file's encoding and is no part of the
/// first answer. Anywhere else the same bytes are text and stay. Reads never
/// wait for more than the source already has, so a dialogue on a terminal
/// gets each line as it is typed. A failed read of the source fails this one.
class SignatureSkippingInput final : public std::streambuf {
 public:
  static constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";

  explicit SignatureSkippingInput(std::streambuf& source) : source_(source) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    held_.clear();
    if (std::exchange(at_start_, false)) {
      // Taken one byte at a time, and only while they match: a mark cut short
      // is text.
      std::size_t matched = 0;
      int_type c = traits_type::eof();
      while (matched < UTF8_MARK.size() &&
             traits_type::eq_int_type(c = source_.sgetc(),
                                      traits_type::to_int_type(UTF8_MARK[matched]))) {
        source_.sbumpc();
        ++matched;
      }
      if (matched < UTF8_MARK.size()) held_.assign(UTF8_MARK.substr(0, matched));
      // A console's end of input is no lasting state: asking again would wait
      // for more typing.
      if (held_.empty() && traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::eof();
      }
    }
    if (held_.empty()) {
      // Waits for one byte, then takes what the source holds already.
      if (traits_type::eq_int_type(source_.sgetc(), traits_type::eof())) return traits_type::eof();
      const std::streamsize ready = std::max<std::streamsize>(source_.in_avail(), 1);
      held_.resize(static_cast<std::size_t>(std::min<std::streamsize>(ready, CHUNK)));
      held_.resize(static_cast<std::size_t>(
          source_.sgetn(held_.data(), static_cast<std::streamsize>(held_.size()))));
      if (held_.empty()) return traits_type::eof();
    }
    setg(held_.data(), held_.data(), held_.data() + held_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::streamsize CHUNK = 4096;
  std::streambuf& source_;
  std::string held_;
  bool at_start_ = true;
};

}  // namespace quenvale::platform
