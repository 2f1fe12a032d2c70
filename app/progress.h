// The progress line of a batch run for a person at a terminal: messages and
// bytes done (of the total when it is known), rate, failures and time left,
// redrawn by a thread of its own at most ten times a second on standard
// error, and erased at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace mimesplit {

class TProgress {
 public:
  // total_bytes 0: unknown. Draws only when shown; counts either way.
  TProgress(bool shown, uint64_t total_bytes);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Done(uint64_t bytes, bool failed) {
    messages_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (failed) failures_.fetch_add(1, std::memory_order_relaxed);
  }
  // Stops the drawing thread and erases the line; idempotent.
  void Stop();

  uint64_t Messages() const { return messages_.load(); }
  uint64_t Failures() const { return failures_.load(); }
  uint64_t Bytes() const { return bytes_.load(); }
  double Seconds() const;

  // The line as drawn after seconds with these counts (no escape sequences).
  static std::string Line(uint64_t messages, uint64_t bytes, uint64_t total_bytes,
                          uint64_t failures, double seconds);

 private:
  void Draw();

  bool shown_;
  const uint64_t total_bytes_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> messages_{0}, bytes_{0}, failures_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

}  // namespace mimesplit
