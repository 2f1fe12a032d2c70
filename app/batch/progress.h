// The progress line of a batch run for a person at a terminal: messages and
// bytes done (of the total when it is known), rate, failures and time left,
// redrawn by a thread of its own at most ten times a second on standard
// error, cut to the terminal's width, and erased at the end. A terminal
// that cannot erase a line (TERM=dumb) gets none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace mimesplit {

class TProgress {
 public:
  // total_bytes 0: unknown. Draws only when shown and TERM allows it (see
  // Redraws); counts either way.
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

  // line cut to fit a terminal columns wide, the last column left free so
  // that no terminal wraps before the carriage return: whole fields (what
  // stands between ", ") go from the end, so no number is shown cut, and
  // only a first field too long alone is cut within. Linear in the line.
  static std::string Fitted(std::string_view line, std::size_t columns);

  // The width to cut at: the terminal's own (unknown when it says 0), else a
  // COLUMNS of digits from 1 to 9999, else 80.
  static std::size_t Columns(std::optional<unsigned> terminal, const char* columns_variable);

  // Whether a terminal of this TERM (nullptr: unset) can be redrawn: every
  // one but "dumb", which moves the cursor back but erases nothing.
  static bool Redraws(const char* term);

 private:
  void Draw();

  bool shown_;
  const uint64_t total_bytes_;
  // COLUMNS as it was at the start, for standard error when it is no
  // terminal (--progress).
  const std::optional<std::string> columns_variable_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> messages_{0}, bytes_{0}, failures_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

}  // namespace mimesplit
