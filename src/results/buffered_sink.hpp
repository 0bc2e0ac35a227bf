#pragma once
/// A fixed-size write buffer in front of a growing memory buffer or an open file.
///
/// The sink owns its buffer and, for a file sink, the file. Bytes reach the sink
/// when the buffer fills and on `flush`; dropping the object flushes what is
/// left and ignores a failure. One thread at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "platform/platform.hpp"

namespace quenvale {

class BufferedSink {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  /// A sink into memory, `reserve` bytes reserved up front.
  static BufferedSink memory(std::size_t reserve);
  /// A sink into `file`, which the sink now owns.
  static BufferedSink file(platform::File file);

  BufferedSink(BufferedSink&& other) noexcept;
  BufferedSink& operator=(BufferedSink&& other) noexcept;
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;
  ~BufferedSink();

  /// Lets `encode(std::string&)` append bytes to the buffer, then flushes when
  /// the buffer is full. Encoding in place spares a copy per record.
  template <typename Encode>
  Status append(Encode&& encode) {
    std::forward<Encode>(encode)(buffer_);
    if (buffer_.size() >= BUFFER_SIZE) return flush();
    return {};
  }
  Status write(std::string_view bytes) {
    return append([bytes](std::string& buffer) { buffer.append(bytes); });
  }

  /// Hands the buffered bytes to the sink. After a failure the bytes are
  /// dropped: a later flush must not repeat a partly written block.
  Status flush();

  /// Flushes, ignoring a failure, and closes the file of a file sink.
  void close();

  /// Everything a memory sink has received so far (flushed bytes only).
  const std::string& memory_content() const { return content_; }
  /// The file of a file sink.
  platform::File& file() { return file_; }

 private:
  BufferedSink() = default;

  std::string buffer_;
  std::string content_;  // memory sink
  platform::File file_;  // file sink
  bool to_file_ = false;
};

}  // namespace quenvale
