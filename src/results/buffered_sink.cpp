#include "results/buffered_sink.hpp"

namespace quenvale {

BufferedSink BufferedSink::memory(std::size_t reserve) {
  BufferedSink sink;
  sink.buffer_.reserve(BUFFER_SIZE);
  sink.content_.reserve(reserve);
  return sink;
}

BufferedSink BufferedSink::file(platform::File file) {
  BufferedSink sink;
  sink.buffer_.reserve(BUFFER_SIZE);
  sink.file_ = std::move(file);
  sink.to_file_ = true;
  return sink;
}

BufferedSink::BufferedSink(BufferedSink&& other) noexcept
    : buffer_(std::exchange(other.buffer_, {})),
      content_(std::exchange(other.content_, {})),
      file_(std::move(other.file_)),
      to_file_(other.to_file_) {}

BufferedSink& BufferedSink::operator=(BufferedSink&& other) noexcept {
  if (this != &other) {
    close();
    buffer_ = std::exchange(other.buffer_, {});
    content_ = std::exchange(other.content_, {});
    file_ = std::move(other.file_);
    to_file_ = other.to_file_;
  }
  return *this;
}

BufferedSink::~BufferedSink() { (void)flush(); }

Status BufferedSink::flush() {
  if (buffer_.empty()) return {};
  Status status;
  if (to_file_) {
    status = file_.write_all(buffer_);
  } else {
    content_.append(buffer_);
  }
  buffer_.clear();
  return status;
}

void BufferedSink::close() {
  (void)flush();
  (void)file_.close();
}

}  // namespace quenvale
