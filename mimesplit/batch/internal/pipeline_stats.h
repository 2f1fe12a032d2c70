// Where the threads of a batch spend their time, for whoever tunes the
// pipeline: set MIMESPLIT_BATCH_STATS in the environment and a run ends with
// a few lines on standard error telling, for the reader, each worker and the
// writer, the time spent working and the time spent waiting (and on what),
// and how full the window was whenever the reader handed it a batch. Unset,
// nothing is measured: each probe is one test of a null pointer.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mimesplit::internal {

class TPipelineStats {
 public:
  using TClock = std::chrono::steady_clock;

  // One thread's figures, written by that thread alone.
  struct TThread {
    double Waiting = 0;  // seconds blocked on the pipeline's locks and conditions
    double Working = 0;  // seconds on batches (workers), writing (writer)
    double Ahead = 0;    // workers: seconds on read-aheads; reader: waiting for one
    uint64_t Batches = 0;
    uint64_t Waits = 0;
    double Cpu = 0;  // seconds on a processor, the thread's whole life

    // Called by the thread itself as it ends.
    void TakeCpu() {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      Cpu = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
  };

  // Null unless the environment asks for the figures.
  static TPipelineStats* FromEnvironment(unsigned workers) {
    const char* value = std::getenv("MIMESPLIT_BATCH_STATS");
    if (value == nullptr || *value == '\0') return nullptr;
    return new TPipelineStats(workers);
  }

  static double Since(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
  }

  TThread Reader, Writer;
  std::vector<TThread> Workers;
  // At each hand-off from the reader: batches in the window (queued, being
  // worked on, or done and waiting for the writer), and of them those done.
  std::vector<uint64_t> Occupancy, Done;
  uint64_t BlockedByCount = 0, BlockedByBytes = 0;
  uint64_t PeakHeldBytes = 0;

  void Print(uint64_t capacity) const {
    std::fprintf(stderr, "batch stats: wall %.3f s, window %llu batches\n", Since(start_),
                 static_cast<unsigned long long>(capacity));
    Line("reader", Reader);
    for (std::size_t i = 0; i < Workers.size(); ++i)
      Line("worker " + std::to_string(i), Workers[i]);
    Line("writer", Writer);
    std::fprintf(stderr,
                 "  window at hand-off: median %.0f, p90 %.0f, max %.0f batches; done in it "
                 "median %.0f, p90 %.0f; reader blocked %llu times by the count, %llu by the "
                 "bytes; peak %.1f MiB held\n",
                 Quantile(Occupancy, 0.5), Quantile(Occupancy, 0.9), Quantile(Occupancy, 1),
                 Quantile(Done, 0.5), Quantile(Done, 0.9),
                 static_cast<unsigned long long>(BlockedByCount),
                 static_cast<unsigned long long>(BlockedByBytes), PeakHeldBytes / 1048576.0);
  }

 private:
  explicit TPipelineStats(unsigned workers) : Workers(workers), start_(TClock::now()) {}

  static void Line(const std::string& name, const TThread& t) {
    std::fprintf(stderr,
                 "  %-9s on a processor %.3f s; working %.3f s, waiting %.3f s in %llu waits, "
                 "read-ahead %.3f s, %llu batches\n",
                 name.c_str(), t.Cpu, t.Working, t.Waiting,
                 static_cast<unsigned long long>(t.Waits), t.Ahead,
                 static_cast<unsigned long long>(t.Batches));
  }

  static double Quantile(std::vector<uint64_t> values, double q) {
    if (values.empty()) return 0;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
    std::nth_element(values.begin(), values.begin() + at, values.end());
    return static_cast<double>(values[at]);
  }

  TClock::time_point start_;
};

}  // namespace mimesplit::internal
