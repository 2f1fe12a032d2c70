#include <cerrno>
#include <system_error>

#include <app/views/output_buffer.h>

namespace mimesplit {

void TOutputBuffer::Flush() {
  if (file_ == nullptr) return;
  if (!buffer_.empty()) {
    std::size_t written = std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
    if (written != buffer_.size())
      throw std::system_error(errno ? errno : EIO, std::generic_category(), "write error");
    buffer_.clear();
  }
  if (std::fflush(file_) != 0)
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "write error");
}

}  // namespace mimesplit
