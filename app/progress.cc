#include <cstdio>
#include <system_error>

#include <app/progress.h>
#include <mimesplit/platform/files.h>

namespace mimesplit {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::string Duration(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

// A progress line is worth no error of its own.
void WriteAll(std::string_view bytes) { (void)platform::WriteAllTo(2, bytes); }

}  // namespace

TProgress::TProgress(bool shown, uint64_t total_bytes)
    : shown_(shown), total_bytes_(total_bytes), start_(std::chrono::steady_clock::now()) {
  if (!shown_) return;
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!wake_.wait_for(lock, kRedraw, [this] { return stopping_; })) Draw();
    });
  } catch (const std::system_error&) {
    // A system out of threads runs the batch without the line: the work
    // matters more than watching it.
    shown_ = false;
  }
}

TProgress::~TProgress() { Stop(); }

void TProgress::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (drawn_) {
    WriteAll("\r\033[K");
    drawn_ = false;
  }
}

double TProgress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string TProgress::Line(uint64_t messages, uint64_t bytes, uint64_t total_bytes,
                            uint64_t failures, double seconds) {
  std::string line = std::to_string(messages) + (messages == 1 ? " message, " : " messages, ");
  line += Mebibytes(bytes);
  if (total_bytes > 0) {
    const uint64_t shown = bytes < total_bytes ? bytes : total_bytes;
    line +=
        " of " + Mebibytes(total_bytes) + " (" + std::to_string(shown * 100 / total_bytes) + "%)";
  }
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  line +=
      ", " + Mebibytes(static_cast<uint64_t>(rate)) + "/s, " + std::to_string(failures) + " failed";
  if (total_bytes > 0 && rate > 0 && bytes < total_bytes)
    line += ", " + Duration(static_cast<double>(total_bytes - bytes) / rate) + " left";
  return line;
}

void TProgress::Draw() {
  const std::string line =
      "\r\033[Kmimeinfo: " + Line(Messages(), Bytes(), total_bytes_, Failures(), Seconds());
  WriteAll(line);
  drawn_ = true;
}

}  // namespace mimesplit
