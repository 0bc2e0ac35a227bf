#pragma once
/// A fixed-size write buffer in front of a growing memory buffer or an open file.
///
/// The sink owns its buffer and, for a file sink, the file. Bytes reach the sink
/// when the buffer fills and on `flush`; dropping the object flushes what is
/// left and ignores a failure. One thread at a time.
///
/// A memory sink encodes straight into its memory and only moves the mark of
/// what has reached it, so its bytes are copied once; what it shows and when is
/// the same as with a separate buffer. Its memory is a list of pieces that are
/// never moved or regrown: each byte is written once and each page is touched
/// once, where one growing block would copy all of it at every growth.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace quenvale {

class BufferedSink {
 public:
  static constexpr std::size_t BUFFER_SIZE = 8192;

  /// A sink into memory, `reserve` bytes reserved up front.
  static BufferedSink memory(std::size_t reserve);
  /// A sink into `file`, which the sink now owns, through a buffer of
  /// `buffer_size` bytes.
  static BufferedSink file(platform::File file, std::size_t buffer_size = BUFFER_SIZE);

  BufferedSink(BufferedSink&& other) noexcept;
  BufferedSink& operator=(BufferedSink&& other) noexcept;
  BufferedSink(const BufferedSink&) = delete;
  BufferedSink& operator=(const BufferedSink&) = delete;
  ~BufferedSink();

  /// Lets `encode(std::string&)` append at most `most` bytes to the buffer,
  /// then flushes when the buffer is full. Encoding in place spares a copy per
  /// record; the bound lets a memory sink keep the record in one piece.
  template <typename Encode>
  Status append(std::size_t most, Encode&& encode) {
    std::string& target = to_file_ ? buffer_ : memory_tail(most);
    const std::size_t before = target.size();
    std::forward<Encode>(encode)(target);
    pending_ += target.size() - before;
    if (pending_ >= buffer_size_) return flush();
    return {};
  }
  Status write(std::string_view bytes) {
    return append(bytes.size(), [bytes](std::string& buffer) { buffer.append(bytes); });
  }

  /// Hands the buffered bytes to the sink. After a failure the bytes are
  /// dropped: a later flush must not repeat a partly written block.
  Status flush();

  /// Flushes, then has the device take a file sink's bytes (`File::sync`):
  /// for a file that must be whole on the device once the run is done.
  Status sync();

  /// Flushes, ignoring a failure, and closes the file of a file sink.
  void close();

  /// Everything a memory sink has received so far (flushed bytes only), as
  /// pieces that follow one another.
  std::vector<std::string_view> memory_pieces() const;
  /// The same, in one string (for tests).
  std::string memory_content() const;
  /// The file of a file sink.
  platform::File& file() { return file_; }

 private:
  BufferedSink() = default;

  // The piece to append a record of at most `most` bytes to.
  std::string& memory_tail(std::size_t most);

  std::string buffer_;               // file sink
  std::vector<std::string> pieces_;  // memory sink: received bytes, then buffered ones
  std::size_t reserved_ = 0;         // memory sink: the capacity of all pieces
  std::size_t flushed_ = 0;          // memory sink: how many bytes have been received
  std::size_t pending_ = 0;          // bytes appended since the last flush
  std::size_t buffer_size_ = BUFFER_SIZE;
  platform::File file_;  // file sink
  bool to_file_ = false;
};

}  // namespace quenvale
