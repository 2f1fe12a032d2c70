// TOutputBuffer: where the views write their bytes. Bound to a stream, it
// passes them on in large blocks, as it sees fit; unbound, it keeps
// everything in memory (for tests and fuzzing).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mimesplit {

class TOutputBuffer {
 public:
  // file may be null: the bytes then stay in Bytes().
  explicit TOutputBuffer(std::FILE* file = nullptr) : file_(file) {}
  TOutputBuffer(const TOutputBuffer&) = delete;
  TOutputBuffer& operator=(const TOutputBuffer&) = delete;

  void Append(std::string_view bytes) {
    buffer_.append(bytes);
    if (file_ != nullptr && buffer_.size() >= kBlock) Flush();
  }
  void Append(char c) {
    buffer_.push_back(c);
    if (file_ != nullptr && buffer_.size() >= kBlock) Flush();
  }
  // Writes what is pending to the stream and flushes it; throws
  // std::system_error when the stream refuses the bytes. No-op when unbound.
  void Flush();
  // Everything written so far, when unbound.
  const std::string& Bytes() const { return buffer_; }

  static constexpr std::size_t kBlock = 1 << 16;

 private:
  std::FILE* file_;
  std::string buffer_;
};

}  // namespace mimesplit
