/*
 * Gathers output bytes either in memory pieces or in a buffer bound for a file, as `to_file_`
 * says. Bytes count as pending until a flush, which writes the buffer to the file or, in memory,
 * moves the pending count into `flushed_`. Readers of the memory form see flushed bytes only.
 */
#include "results/buffered_sink.hpp"

#include <algorithm>

namespace quenvale {

namespace {

// The smallest piece a memory sink adds, so that a sink made with little
// reserved does not end up with a piece per record.
constexpr std::size_t MIN_PIECE_SIZE = std::size_t{64} << 10;

}  // namespace

BufferedSink BufferedSink::memory(std::size_t reserve) {
  BufferedSink sink;
  if (reserve > 0) (void)sink.memory_tail(reserve);
  return sink;
}

BufferedSink BufferedSink::file(platform::File file, std::size_t buffer_size) {
  BufferedSink sink;
  sink.buffer_size_ = buffer_size;
  sink.buffer_.reserve(buffer_size);
  sink.file_ = std::move(file);
  sink.to_file_ = true;
  return sink;
}

// The source's pending count becomes zero, so its destructor's flush returns at once and leaves
// the moved file alone.
BufferedSink::BufferedSink(BufferedSink&& other) noexcept
    : buffer_(std::exchange(other.buffer_, {})),
      pieces_(std::exchange(other.pieces_, {})),
      reserved_(std::exchange(other.reserved_, 0)),
      flushed_(std::exchange(other.flushed_, 0)),
      pending_(std::exchange(other.pending_, 0)),
      buffer_size_(other.buffer_size_),
      file_(std::move(other.file_)),
      to_file_(other.to_file_) {}

BufferedSink& BufferedSink::operator=(BufferedSink&& other) noexcept {
  if (this != &other) {
    // Pending bytes must reach the old file before it is replaced; a failure here is dropped.
    close();
    buffer_ = std::exchange(other.buffer_, {});
    pieces_ = std::exchange(other.pieces_, {});
    reserved_ = std::exchange(other.reserved_, 0);
    flushed_ = std::exchange(other.flushed_, 0);
    pending_ = std::exchange(other.pending_, 0);
    buffer_size_ = other.buffer_size_;
    file_ = std::move(other.file_);
    to_file_ = other.to_file_;
  }
  return *this;
}

// A failed write goes unreported here, so a caller that needs the status flushes or syncs first.
BufferedSink::~BufferedSink() { (void)flush(); }

std::string& BufferedSink::memory_tail(std::size_t most) {
  if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < most) {
    // Each new piece is as large as all before it: few pieces, and memory
    // grows in proportion to what is kept, as one doubling block would.
    const std::size_t size = std::max({most, reserved_, MIN_PIECE_SIZE});
    pieces_.emplace_back().reserve(size);
    reserved_ += pieces_.back().capacity();
  }
  return pieces_.back();
}

Status BufferedSink::flush() {
  if (pending_ == 0) return {};
  if (!to_file_) {
    flushed_ += std::exchange(pending_, 0);
    return {};
  }
  // Count and buffer are cleared even when the write fails: no later flush repeats these bytes,
  // and only this status tells of the failure.
  pending_ = 0;
  Status status = file_.write_all(buffer_);
  buffer_.clear();
  return status;
}

Status BufferedSink::sync() {
  if (auto flushed = flush(); !flushed) return flushed;
  if (!to_file_) return {};
  return file_.sync();
}

void BufferedSink::close() {
  (void)flush();
  (void)file_.close();
}

// The views point into the sink's own pieces and must not outlive them. With pieces of 100 and 50
// bytes and 120 flushed, they cover 100 and 20.
std::vector<std::string_view> BufferedSink::memory_pieces() const {
  std::vector<std::string_view> received;
  std::size_t left = flushed_;
  for (const std::string& piece : pieces_) {
    if (left == 0) break;
    received.push_back(std::string_view(piece).substr(0, left));
    left -= received.back().size();
  }
  return received;
}

std::string BufferedSink::memory_content() const {
  std::string joined;
  for (std::string_view piece : memory_pieces()) joined.append(piece);
  return joined;
}

}  // namespace quenvale
