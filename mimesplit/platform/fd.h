// A file descriptor owned: closed on every way out. Installed only because
// TDirectory (directory.h) holds one; its namespace says it is the platform
// module's own, not a library user's.
#pragma once

#include <unistd.h>

#include <utility>

namespace mimesplit::platform::internal {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(TFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return fd_; }
  // Closes now, so a failure to close can be reported; errno tells why.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Hands the descriptor on, to be closed by its new owner.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the one held and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace mimesplit::platform::internal
